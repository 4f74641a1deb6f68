// The command line of the restart with administrator rights, read back by the command-line
// parser that the restarted program runs: the same installation, or none at all.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "app/command_line.h"
#include "base/folder_text.h"
#include "app/elevation.h"
#include "install/installer.h"
#include "support/table_cases.h"

namespace {

using table_cases::PrintTo;

struct Case {
  const char* name;
  const char* folder_text;
  const char* payload;
};

const Case kCases[] = {
    {"ProgramFiles", R"(C:\Program Files (x86)\EA Sports\NHL 09)", "4K"},
    {"CzechAndBlanks", R"(D:\Hry\Hokejová liga\NHL 09 )", "1080"},
    {"TrailingBackslash", R"(C:\Program Files\NHL 09\)", "4K"},
    {"DriveRoot", R"(C:\)", "1080"},
    {"ForwardSlashes", "C:/Program Files/NHL 09/", "4K"},
    {"Unc", R"(\\server\hry\NHL 09)", "1080"},
};

class RestartArguments : public testing::TestWithParam<Case> {};

TEST_P(RestartArguments, CarryTheSameInstallation) {
  const Case& c = GetParam();
  const std::optional<std::string> arguments =
      elevation::RestartArguments(c.folder_text, c.payload);
  ASSERT_TRUE(arguments);
  EXPECT_TRUE(arguments->starts_with("/SILENT ")) << *arguments;
  const command_line::ParseResult parsed = command_line::Parse(*arguments);
  ASSERT_EQ(parsed.error, "") << *arguments;
  EXPECT_EQ(parsed.options.action, command_line::Action::kInstall);
  EXPECT_FALSE(parsed.options.very_silent);  // failures show in the error box
  EXPECT_EQ(parsed.options.payload, c.payload);
  ASSERT_TRUE(parsed.options.folder);
  EXPECT_EQ(base::WithSeparator(*parsed.options.folder), base::WithSeparator(c.folder_text))
      << *arguments;
}

INSTANTIATE_TEST_SUITE_P(Cases, RestartArguments, testing::ValuesIn(kCases),
                         table_cases::CaseName());

TEST(RestartArguments, FolderTextsThatCannotTravel) {
  EXPECT_FALSE(elevation::RestartArguments(R"(C:\Hry\"NHL" 09)", "4K"));  // a quote
  EXPECT_FALSE(elevation::RestartArguments("\\", "4K"));  // the current drive's root
  EXPECT_FALSE(elevation::RestartArguments("", "1080"));
  EXPECT_FALSE(elevation::RestartArguments(R"(\\)", "1080"));  // /DIR= makes "\" of it
  EXPECT_FALSE(elevation::RestartArguments("C:", "1080"));     // the drive's current folder
}

// The window's log goes with the installation, read back by the real parser; one that
// cannot travel keeps the restart from being offered rather than losing the log.
TEST(RestartArguments, CarryTheWindowsLog) {
  for (const char* log : {R"(C:\Users\hráč\Temp\Instalace 1080 - 4K Log 2027-01-01 #001.txt)",
                          R"(\\server\logy\nhl.log)", "C:/logy/nhl.log"}) {
    SCOPED_TRACE(log);
    const auto arguments = elevation::RestartArguments(R"(C:\Program Files\NHL 09)", "4K", log);
    ASSERT_TRUE(arguments);
    const command_line::ParseResult parsed = command_line::Parse(*arguments);
    ASSERT_EQ(parsed.error, "") << *arguments;
    EXPECT_EQ(parsed.options.log_file, log);
    EXPECT_FALSE(parsed.options.log_in_temp);
    EXPECT_EQ(parsed.options.payload, "4K");
  }
  EXPECT_FALSE(elevation::RestartArguments(R"(C:\Hry)", "4K", "relative.log"));
  EXPECT_FALSE(elevation::RestartArguments(R"(C:\Hry)", "4K", R"(C:\a"b.log)"));
}

}  // namespace
