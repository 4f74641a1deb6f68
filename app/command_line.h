// The command line of unattended use, in the manner of other Windows installers:
//   /VERYSILENT (/S)  nothing shown at all        /SILENT  failures in the error box
//   /DIR="folder"     the game folder (NSIS form: /D=folder, last, takes the rest of the line)
//   /RES=1080 | 4K    the payload                  /LOG="file"  a UTF-8 log of every step
//   /RESTORE          put back the originals the installation kept
//   /? /HELP          the usage
// Switches are case-insensitive. With no arguments the program opens its window. Portable:
// the program hands its whole command line over as UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace command_line {

// Exit codes of unattended use.
inline constexpr int kExitDone = 0;
inline constexpr int kExitUsage = 1;   // a command-line error
inline constexpr int kExitFailed = 4;  // the installation or the restore failed (as the
                                       // installer clients read it: 2 is "cancelled")
inline constexpr int kExitNoBackup = 3;

enum class Action { kWindow, kInstall, kRestore, kHelp };

struct Options {
  Action action = Action::kWindow;
  bool very_silent = false;           // nothing is shown, not even failures
  std::optional<std::string> folder;  // the folder text; none: looked up as the window does
  std::string payload = "1080";
  std::optional<std::string> log_file;
};

struct ParseResult {
  Options options;    // as far as read; very_silent holds even when there is an error
  std::string error;  // empty when the command line is valid
};

// The arguments of a whole command line (GetCommandLineW's text): the program's name, quoted
// or not, and the blanks after it are dropped.
std::string_view ArgumentsOf(std::string_view command_line);

// Parses the arguments. Quoting follows the Windows rules (CommandLineToArgvW): double quotes
// group blanks, 2n backslashes before a quote give n backslashes, 2n+1 give n and a literal
// quote. /D= takes the rest of the line as it stands, quotes dropped.
ParseResult Parse(std::string_view arguments);

// The usage text, with CR LF line breaks.
std::string Usage();

}  // namespace command_line
