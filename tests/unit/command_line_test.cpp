// The command line: the lines installer clients build, quoting, switches, values, and what is
// refused.
#include "app/command_line.h"
#include "support/table_cases.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

using table_cases::PrintTo;

using command_line::Action;
using command_line::Parse;

// A null `folder`, `payload` or `log` means that the parser must leave the option empty, which
// differs from an empty text. The strings are compared by content, so a row gives a folder exactly
// as it should come out, without the quotes and with any final backslash kept.
struct ParseCase {
  const char* name;
  const char* arguments;
  Action action;
  // True for /VERYSILENT and /S, false for /SILENT, although all three lead to `kInstall` when
  // nothing else on the line changes the action.
  bool very_silent;
  // Independent of the action: /SUPPRESSMSGBOXES alone sets it and still opens the window.
  bool suppress_boxes;
  const char* folder;   // nullptr: none given
  const char* payload;  // nullptr: none given
  const char* log;      // nullptr: none given; "": a bare /LOG
};

// GoogleTest finds a printer by argument-dependent lookup, so this overload has to stay in the
// same namespace as `ParseCase`.
void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << c.name << ": " << c.arguments;
}

// The lines as the clients build them (winget's inno and nullsoft defaults, Chocolatey's
// Inno Setup and NSIS installer types and its template, Lutris's documented GOG example after
// Lutris split it like a shell and Wine joined it again) and the conventions' own examples.
const ParseCase kValid[] = {
    {"NoArguments", "   ", Action::kWindow, false, false, nullptr, nullptr, nullptr},
    {"WingetInnoSilent",
     R"(/SP- /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /LOG="C:\Users\hráč\AppData\Local\WinGet-Mod.1.1.log")",
     Action::kInstall, true, true, nullptr, nullptr,
     R"(C:\Users\hráč\AppData\Local\WinGet-Mod.1.1.log)"},
    {"WingetInnoSilentWithProgressAndLocation",
     R"(/SP- /SILENT /SUPPRESSMSGBOXES /NORESTART /LOG="C:\t\w.log" /DIR="D:\Hry\NHL 09")",
     Action::kInstall, false, true, R"(D:\Hry\NHL 09)", nullptr, R"(C:\t\w.log)"},
    {"WingetInnoInteractiveOpensTheWindow", R"( /LOG="C:\t\w.log" /DIR="D:\Hry\NHL 09")",
     Action::kWindow, false, false, R"(D:\Hry\NHL 09)", nullptr, R"(C:\t\w.log)"},
    {"WingetNullsoftSilent", R"(/S /D=C:\Program Files\NHL 09)", Action::kInstall, true, false,
     R"(C:\Program Files\NHL 09)", nullptr, nullptr},
    {"WingetNullsoftInteractive", R"( /D=C:\Program Files\NHL 09)", Action::kWindow, false, false,
     R"(C:\Program Files\NHL 09)", nullptr, nullptr},
    {"ChocolateyInnoType",
     R"(/VERYSILENT /NORESTART /RESTARTEXITCODE=3010 /SP- /SUPPRESSMSGBOXES /CLOSEAPPLICATIONS )"
     R"(/FORCECLOSEAPPLICATIONS /NOICONS /LANG=cs /LOG="C:\ProgramData\chocolatey\lib\mod\InnoSetup.Install.log" )"
     R"(/DIR="D:\Hry\NHL 09")",
     Action::kInstall, true, true, R"(D:\Hry\NHL 09)", nullptr,
     R"(C:\ProgramData\chocolatey\lib\mod\InnoSetup.Install.log)"},
    {"LutrisGogExampleAsWineJoinsIt",
     R"(/SILENT /LANG=en /SP- /NOCANCEL /SUPPRESSMSGBOXES /NOGUI /DIR=C:/game /RES=4K)",
     Action::kInstall, false, true, "C:/game", "4K", nullptr},
    {"NsisQuotedByWine", R"(/S "/D=C:\Hry\NHL 09")", Action::kInstall, true, false,
     R"(C:\Hry\NHL 09)", nullptr, nullptr},
    {"NsisNoCrc", R"(/NCRC /S /D=C:\Hry)", Action::kInstall, true, false, R"(C:\Hry)", nullptr,
     nullptr},
    {"BackslashBeforeTheClosingQuoteIsLiteral", R"(/SILENT /DIR="C:\Games\NHL 09\" /RES=4K)",
     Action::kInstall, false, false, R"(C:\Games\NHL 09\)", "4K", nullptr},
    {"WineDoublesATrailingBackslash", R"("/DIR=C:\Hry\NHL 09\\" /VERYSILENT)", Action::kInstall,
     true, false, R"(C:\Hry\NHL 09\)", nullptr, nullptr},
    {"UncFolder", R"(/VERYSILENT "/DIR=\\server\hry\NHL 09")", Action::kInstall, true, false,
     R"(\\server\hry\NHL 09)", nullptr, nullptr},
    {"SilentCaseInsensitive", R"(/silent /res=4k /Log="C:\t\log 1.txt")", Action::kInstall, false,
     false, nullptr, "4K", R"(C:\t\log 1.txt)"},
    {"BareLog", "/VERYSILENT /LOG", Action::kInstall, true, false, nullptr, nullptr, ""},
    {"Restore", R"(/RESTORE /VERYSILENT /DIR="D:\Hry")", Action::kRestore, true, false, R"(D:\Hry)",
     nullptr, nullptr},
    {"RestoreAloneShowsFailures", "/RESTORE", Action::kRestore, false, false, nullptr, nullptr,
     nullptr},
    {"Help", "/?", Action::kHelp, false, false, nullptr, nullptr, nullptr},
    {"HelpWins", "/VERYSILENT /HELP", Action::kHelp, true, false, nullptr, nullptr, nullptr},
    {"PresetsOpenTheWindow", R"(/RES=4K /DIR="C:\Hry")", Action::kWindow, false, false, R"(C:\Hry)",
     "4K", nullptr},
    {"SuppressAloneOpensTheWindow", "/SUPPRESSMSGBOXES", Action::kWindow, false, true, nullptr,
     nullptr, nullptr},
    {"DroppedFolder", R"("C:\Hry\NHL 09")", Action::kWindow, false, false, nullptr, nullptr,
     nullptr},
};

// Holds no state; it only ties the tests to their parameter type. Every row runs as a test of its
// own, so an `ASSERT` that stops one row leaves the others running.
class ValidCommandLine : public testing::TestWithParam<ParseCase> {};

TEST_P(ValidCommandLine, Parses) {
  const ParseCase& c = GetParam();
  const command_line::ParseResult result = Parse(c.arguments);
  // Stops the row here on an error, because the options of a refused line would only add
  // misleading failures below.
  ASSERT_EQ(result.error, "");
  const command_line::Options& o = result.options;
  EXPECT_EQ(o.action, c.action);
  EXPECT_EQ(o.very_silent, c.very_silent);
  EXPECT_EQ(o.suppress_boxes, c.suppress_boxes);
  // The placeholder turns a missing value into a text, so absence compares like any other value
  // and a failure shows readable text on both sides.
  EXPECT_EQ(o.folder.value_or("<none>"), c.folder ? c.folder : "<none>");
  EXPECT_EQ(o.payload.value_or("<none>"), c.payload ? c.payload : "<none>");
  // Folds the two log options into the single `log` column: a log in the temporary folder becomes
  // the empty text, a named file its path, and no log the placeholder.
  const std::string log = o.log_in_temp ? "" : o.log_file.value_or("<none>");
  EXPECT_EQ(log, c.log ? c.log : "<none>");
  // The line that builds `log` looks at `log_in_temp` first and would hide a file set beside it,
  // so the rule that the two exclude each other needs its own check.
  EXPECT_FALSE(o.log_in_temp && o.log_file);
}

INSTANTIATE_TEST_SUITE_P(Cases, ValidCommandLine, testing::ValuesIn(kValid),
                         table_cases::CaseName());

// A line that must be refused. Besides the message, the row states whether the failure is to be
// reported silently, so `very_silent` has to be right even when parsing fails.
struct ErrorCase {
  const char* name;
  const char* arguments;
  // Compared as a whole, so a change of wording in the parser, even of punctuation, has to be made
  // here too.
  const char* error;
  // Must not depend on where the fault stands. In "/X /S" the unknown switch comes first, yet /S
  // still counts; in the row where /D= takes the rest of the line, the /VERYSILENT inside the
  // folder text counts as well.
  bool very_silent;
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.name << ": " << c.arguments;
}

// Several rows also fix which of two faults is named. "/DIR=C:\Program Files\NHL 09" splits into a
// folder, "Files\NHL" and "09"; "C:\Program" is a full path, so the first stray argument is
// reported. "/DIR=C:OriginNHL 09" leaves a stray "09" too, but there the folder is not a full path
// and its message comes first.
const ErrorCase kErrors[] = {
    {"UnknownSwitch", "/VERYSILENT /BOGUS", "Unknown switch: /BOGUS", true},
    {"UnknownBeforeVerySilentStillSilent", "/X /S", "Unknown switch: /X", true},
    {"UnknownOpensNoWindow", R"(/DIR=C:\Hry /NORESTARTT)", "Unknown switch: /NORESTARTT", false},
    {"BadResolution", "/SILENT /RES=720", "Bad value for /RES: 720 (1080 or 4K)", false},
    {"EmptyFolder", "/SILENT /DIR=", "The switch /DIR needs a value: /DIR=...", false},
    {"LanguageWithoutValue", "/SILENT /LANG", "The switch /LANG needs a value: /LANG=...", false},
    {"LogWithEmptyFile", "/SILENT /LOG=",
     "The switch /LOG= needs a file name; a bare /LOG writes a log into the temporary folder.",
     false},
    {"FlagWithValue", "/SILENT=1", "The switch /SILENT takes no value: /SILENT=1", false},
    {"IgnoredFlagWithValue", "/S /NORESTART=1",
     "The switch /NORESTART takes no value: /NORESTART=1", true},
    {"FolderTwice", R"(/S /DIR=C:\a /DIR=C:\b)", "The game folder is given twice (/DIR= or /D=).",
     true},
    {"FolderThenNsis", R"(/S /DIR=C:\a /D=C:\b)", "The game folder is given twice (/DIR= or /D=).",
     true},
    {"ResolutionWithRestore", "/RESTORE /RES=4K", "The switch /RES has no meaning with /RESTORE.",
     false},
    {"SettingsFileRefused", R"(/SILENT /LOADINF="C:\x.inf")",
     "The switch /LOADINF is not supported: no settings file is read: give /DIR= and /RES= "
     "instead.",
     false},
    {"RelativeFolder", "/VERYSILENT /DIR=relgame",
     R"(The game folder "relgame" (/DIR=) is not a full path such as "C:\Games\NHL 09".)", true},
    {"FolderFromTheDriveRoot", R"(/VERYSILENT /DIR=\Games\NHL)",
     R"(The game folder "\Games\NHL" (/DIR=) is not a full path such as "C:\Games\NHL 09".)", true},
    {"DriveRelativeFolder", R"(/SILENT /D=C:Games\NHL 09)",
     R"(The game folder "C:Games\NHL 09" (/D=) is not a full path such as "C:\Games\NHL 09".)",
     false},
    {"ShellAteTheBackslashes", "/SILENT /DIR=C:OriginNHL 09",
     R"(The game folder "C:OriginNHL" (/DIR=) is not a full path such as "C:\Games\NHL 09". It has )"
     "no backslash after the drive: a shell or a script that splits its arguments like a shell "
     "(Lutris's args, for one) takes out backslashes outside quotes. Put the value in double "
     R"(quotes, /DIR="C:\Games\NHL 09", or write / for \.)",
     false},
    {"NsisFolderSwallowedTheSwitches", R"(/D=C:\Hry\NHL 09 /VERYSILENT /RES=4K)",
     R"(/D= must come last on the line: it took the rest of it, "C:\Hry\NHL 09 /VERYSILENT /RES=4K", )"
     "as the folder, and with it the switch /VERYSILENT.",
     true},
    {"UnquotedFolderWithBlanks", R"(/S /DIR=C:\Program Files\NHL 09)",
     R"(Unexpected argument: Files\NHL (a value with blanks needs double quotes, as in /DIR="C:\Games\NHL 09"))",
     true},
};

class FaultyCommandLine : public testing::TestWithParam<ErrorCase> {};

TEST_P(FaultyCommandLine, NamesTheFault) {
  const ErrorCase& c = GetParam();
  const command_line::ParseResult result = Parse(c.arguments);
  EXPECT_EQ(result.error, c.error);
  // Checked after a failed parse on purpose: the options filled in beside the error are part of
  // the result.
  EXPECT_EQ(result.options.very_silent, c.very_silent);
}

INSTANTIATE_TEST_SUITE_P(Cases, FaultyCommandLine, testing::ValuesIn(kErrors),
                         table_cases::CaseName());

// Walks the parser's own switch table, so a new entry is covered without a new row here. Each
// entry is parsed after /SILENT, and its `effect` decides what is expected.
TEST(CommandLine, EverySwitchOfTheTableIsReadAsItsEntrySays) {
  for (const command_line::Switch& s : command_line::Switches()) {
    std::string argument = s.name;
    // Only these two forms must have a value; a switch of another form is passed bare, since a
    // flag with a value is an error.
    if (s.form == command_line::Form::kValue || s.form == command_line::Form::kRestOfLine) {
      // The value has to suit the switch: /RES accepts only its known resolutions, here in lower
      // case, while a full path passes as a folder or a log file.
      argument += s.effect == command_line::Effect::kPayload ? "=4k" : R"(=C:\x)";
    }
    const command_line::ParseResult result = Parse("/SILENT " + argument);
    // Names the switch in every failure of this round, as the checks below are shared by the whole
    // table.
    SCOPED_TRACE(argument);
    switch (s.effect) {
      // Only the common part of the message is looked for, because the text after it can differ
      // from switch to switch, as the advice for /LOADINF shows.
      case command_line::Effect::kRefused:
        EXPECT_NE(result.error.find("is not supported"), std::string::npos) << result.error;
        break;
      case command_line::Effect::kIgnored:
        EXPECT_EQ(result.error, "");
        // An ignored switch is recorded once and as written, including its "=C:\x" if it takes a
        // value. The /SILENT in front must not appear in the list.
        EXPECT_EQ(result.options.ignored, std::vector<std::string>{argument});
        break;
      // Every other effect must be accepted, and must not be reported as ignored.
      default:
        EXPECT_EQ(result.error, "");
        EXPECT_TRUE(result.options.ignored.empty());
        break;
    }
    EXPECT_NE(command_line::Usage().find(s.name), std::string::npos) << "the usage names it";
  }
}

// Both quoted forms give back any folder, as the program restarted elevated relies on:
// blanks anywhere, a final backslash, letters beyond ASCII, characters a shell would take.
TEST(CommandLine, QuotedFoldersComeBackUnchanged) {
  // None of the pieces holds a double quote, the one character that would end the quoted value
  // early. "x=y" checks that only the first equals sign separates the switch from its value.
  const std::string pieces[] = {"Hry", "NHL 09", " lead",  "trail ", "Hokejová liga",
                                "a&b", "x=y",    "%TEMP%", "^",      "(1)",
                                "ſ",   "'",      ";",      "$x",     "!"};
  // A fixed start value gives the same 500 folders on every run, so a failure can be repeated. The
  // unsigned arithmetic wraps modulo 2^32, which is well defined.
  uint32_t state = 12345;
  const auto next = [&] { return state = state * 1103515245u + 12345u; };
  for (int round = 0; round < 500; ++round) {
    // Rounds 0, 7, 14 and so on take a share, the others a drive. The drive has no backslash yet;
    // the first piece brings it.
    std::string folder = round % 7 == 0 ? R"(\\server\share)" : "C:";
    // At least one level, so "C:" never stays bare, which would not be a full path and would be
    // refused.
    const int depth = 1 + next() % 4;
    for (int d = 0; d < depth; ++d) folder += "\\" + pieces[next() % std::size(pieces)];
    // About one folder in three ends in a backslash, which then stands right before the closing
    // quote. A parser that took the pair for an escaped quote would run on past the end of the
    // value.
    if (next() % 3 == 0) folder += "\\";
    // The quotes stand around the whole argument in the first line and around the value alone in
    // the other two. Those two go on with /RES=, so a quote closed in the wrong place would pull
    // that switch into the folder and show in the comparison.
    for (const std::string& line :
         {"/VERYSILENT \"/DIR=" + folder + "\"", "/VERYSILENT /DIR=\"" + folder + "\" /RES=4K",
          "/SILENT /DIR=\"" + folder + "\" /RES=1080"}) {
      const command_line::ParseResult result = Parse(line);
      ASSERT_EQ(result.error, "") << line;
      ASSERT_EQ(result.options.folder.value_or(""), folder) << line;
    }
  }
}

// Without a module path the name ends at its closing quote or at the first blank. With one, an
// unquoted line is also matched against the program's own path, so that blanks in the name do not
// cut it.
TEST(CommandLine, ArgumentsFollowTheProgramName) {
  using command_line::ArgumentsOf;
  // Both blanks after the name are dropped; the arguments themselves stay unsplit.
  EXPECT_EQ(ArgumentsOf(R"("C:\Program Files\I.exe"  /S /D=x)"), "/S /D=x");
  EXPECT_EQ(ArgumentsOf(R"(I.exe /S)"), "/S");
  EXPECT_EQ(ArgumentsOf(R"(C:\Hry\I.exe)"), "");
  EXPECT_EQ(ArgumentsOf(R"("C:\Hry\I.exe")"), "");

  // Started by an unquoted path with blanks: the system's splitting would cut the name.
  const char module[] = R"(C:\Program Files\Můj mod 1.0\Můj mod 1.0.exe)";
  EXPECT_EQ(ArgumentsOf(R"(C:\Program Files\Můj mod 1.0\Můj mod 1.0.exe)", module), "");
  // The name is matched without regard to letter case, here "PROGRAM FILES" for "Program Files".
  EXPECT_EQ(ArgumentsOf(R"(C:\PROGRAM FILES\Můj mod 1.0\Můj mod 1.0.exe /S)", module), "/S");
  // Forward slashes match the backslashes of the module path, and the name may lack its ".exe".
  EXPECT_EQ(ArgumentsOf(R"(C:/Program Files/Můj mod 1.0/Můj mod 1.0 /S /D=C:\x)", module),
            "/S /D=C:\\x");
  // The file name alone is enough for a match, without the folder in front.
  EXPECT_EQ(ArgumentsOf(R"(Můj mod 1.0.exe  C:\Hry)", module), R"(C:\Hry)");
  // A quoted name, or a first word that already names the program, is taken as it is.
  EXPECT_EQ(ArgumentsOf(R"("C:\Program Files\Můj mod 1.0\Můj mod 1.0.exe" /S)", module), "/S");
  const char plain[] = R"(C:\Hry\Instalace-1080-4K.exe)";
  // The program's path occurs again inside the argument; only the name at the start may be taken
  // off.
  EXPECT_EQ(ArgumentsOf(R"(Instalace-1080-4K.exe /LOG=C:\Hry\Instalace-1080-4K.exe)", plain),
            R"(/LOG=C:\Hry\Instalace-1080-4K.exe)");
  // A name that is not the program's (a launcher's own argv[0]) ends at the first blank,
  // even when an argument names the program.
  EXPECT_EQ(ArgumentsOf(R"(setup /LOG=C:\Hry\Instalace-1080-4K.exe /S)", plain),
            R"(/LOG=C:\Hry\Instalace-1080-4K.exe /S)");
}

TEST(CommandLine, SplitsAsInnoSetupDoes) {
  // Quotes only switch the splitting at blanks off and on, and are dropped: x"y z"w becomes "xy
  // zw". A backslash before a quote is an ordinary character, so the folder keeps its last one. A
  // pair of quotes with nothing between them still yields an empty argument.
  EXPECT_EQ(command_line::SplitArguments(R"( /DIR="C:\a b\" x"y z"w "" /S)"),
            (std::vector<std::string>{R"(/DIR=C:\a b\)", "xy zw", "", "/S"}));
}

}  // namespace
