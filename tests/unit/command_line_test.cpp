// The command line of unattended use: quoting, switches, values, and what is refused.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using command_line::Action;
using command_line::Parse;

struct ParseCase {
  const char* name;
  const char* arguments;
  Action action;
  bool very_silent;
  const char* folder;  // nullptr: none given
  const char* payload;
  const char* log;  // nullptr: none given
};

void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << c.name << ": " << c.arguments;
}

const ParseCase kValid[] = {
    {"NoArguments", "   ", Action::kWindow, false, nullptr, "1080", nullptr},
    {"VerySilent4K", R"(/VERYSILENT /DIR="C:\Hry\Tichá instalace" /RES=4K)", Action::kInstall, true,
     R"(C:\Hry\Tichá instalace)", "4K", nullptr},
    {"NsisSilent", R"(/S /D=C:\Program Files\NHL 09)", Action::kInstall, true,
     R"(C:\Program Files\NHL 09)", "1080", nullptr},
    {"NsisRestOfLineKeepsSwitchLikeText", R"(/S /D=C:\Hry\a /RES=4K  )", Action::kInstall, true,
     R"(C:\Hry\a /RES=4K)", "1080", nullptr},
    {"NsisQuotedByWine", R"(/S "/D=C:\Hry\NHL 09")", Action::kInstall, true, R"(C:\Hry\NHL 09)",
     "1080", nullptr},
    {"SilentCaseInsensitive", R"(/silent /res=4k /Log="C:\t\log 1.txt")", Action::kInstall, false,
     nullptr, "4K", R"(C:\t\log 1.txt)"},
    {"WholeArgumentQuoted", R"("/DIR=C:\Hry\NHL 09\\" /VERYSILENT)", Action::kInstall, true,
     R"(C:\Hry\NHL 09\)", "1080", nullptr},
    {"TrailingSeparatorUnquoted", R"(/VERYSILENT /DIR=C:\Hry\)", Action::kInstall, true,
     R"(C:\Hry\)", "1080", nullptr},
    {"Restore", R"(/RESTORE /VERYSILENT /DIR="D:\Hry")", Action::kRestore, true, R"(D:\Hry)",
     "1080", nullptr},
    {"RestoreAloneShowsFailures", "/RESTORE", Action::kRestore, false, nullptr, "1080", nullptr},
    {"Help", "/?", Action::kHelp, false, nullptr, "1080", nullptr},
    {"HelpWins", "/VERYSILENT /HELP", Action::kHelp, true, nullptr, "1080", nullptr},
};

class ValidCommandLine : public testing::TestWithParam<ParseCase> {};

TEST_P(ValidCommandLine, Parses) {
  const ParseCase& c = GetParam();
  const command_line::ParseResult result = Parse(c.arguments);
  ASSERT_EQ(result.error, "");
  const command_line::Options& o = result.options;
  EXPECT_EQ(o.action, c.action);
  EXPECT_EQ(o.very_silent, c.very_silent);
  EXPECT_EQ(o.folder.has_value(), c.folder != nullptr);
  if (c.folder && o.folder) {
    EXPECT_EQ(*o.folder, c.folder);
  }
  EXPECT_EQ(o.payload, c.payload);
  EXPECT_EQ(o.log_file.has_value(), c.log != nullptr);
  if (c.log && o.log_file) {
    EXPECT_EQ(*o.log_file, c.log);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ValidCommandLine, testing::ValuesIn(kValid),
                         [](const auto& info) { return std::string(info.param.name); });

struct ErrorCase {
  const char* name;
  const char* arguments;
  const char* error;
  bool very_silent;
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.name << ": " << c.arguments;
}

const ErrorCase kErrors[] = {
    {"UnknownSwitch", "/VERYSILENT /NORESTART", "Unknown switch: /NORESTART", true},
    {"UnknownBeforeVerySilentStillSilent", "/X /S", "Unknown switch: /X", true},
    {"BareWord", "/SILENT hello", "Unknown switch: hello", false},
    {"BadResolution", "/SILENT /RES=720", "Bad value for /RES: 720 (1080 or 4K)", false},
    {"EmptyFolder", "/SILENT /DIR=", "The switch /DIR needs a value: /DIR=...", false},
    {"LogWithoutFile", "/SILENT /LOG", "The switch /LOG needs a value: /LOG=...", false},
    {"FlagWithValue", "/SILENT=1", "The switch /SILENT takes no value: /SILENT=1", false},
    {"FolderTwice", "/S /DIR=a /DIR=b", "The game folder is given twice (/DIR= or /D=).", true},
    {"FolderThenNsis", "/S /DIR=a /D=b", "The game folder is given twice (/DIR= or /D=).", true},
    {"ResolutionWithRestore", "/RESTORE /RES=4K", "The switch /RES has no meaning with /RESTORE.",
     false},
    {"NoMode", R"(/DIR=C:\Hry)",
     "Add /SILENT or /VERYSILENT to install without the window, or /RESTORE to restore.", false},
};

class FaultyCommandLine : public testing::TestWithParam<ErrorCase> {};

TEST_P(FaultyCommandLine, NamesTheFault) {
  const ErrorCase& c = GetParam();
  const command_line::ParseResult result = Parse(c.arguments);
  EXPECT_EQ(result.error, c.error);
  EXPECT_EQ(result.options.very_silent, c.very_silent);
}

INSTANTIATE_TEST_SUITE_P(Cases, FaultyCommandLine, testing::ValuesIn(kErrors),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLine, QuoteInFolderIsRefusedWithAHint) {
  // cmd passes /DIR="C:\Hry\" on: the backslash escapes the closing quote.
  const command_line::ParseResult result = Parse(R"(/VERYSILENT /DIR="C:\Hry\" /RES=4K)");
  EXPECT_TRUE(
      result.error.starts_with(R"(A folder name cannot hold a double quote: C:\Hry" /RES=4K)"))
      << result.error;
}

TEST(CommandLine, ArgumentsFollowTheProgramName) {
  EXPECT_EQ(command_line::ArgumentsOf(R"("C:\Program Files\I.exe"  /S /D=x)"), "/S /D=x");
  EXPECT_EQ(command_line::ArgumentsOf(R"(I.exe /S)"), "/S");
  EXPECT_EQ(command_line::ArgumentsOf(R"(C:\Hry\I.exe)"), "");
  EXPECT_EQ(command_line::ArgumentsOf(R"("C:\Hry\I.exe")"), "");
}

}  // namespace
