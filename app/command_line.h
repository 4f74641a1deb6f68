// The command line, in the conventions of Inno Setup and NSIS installers as the programs that
// start installers (winget, Chocolatey, Lutris) use them. The switches live in one table,
// Switches(), each with the documentation it comes from; the usage is made from it.
//   /VERYSILENT (/S)  nothing shown at all        /SILENT  failures in the error box
//   /SUPPRESSMSGBOXES with /SILENT: no box either  /RESTORE  put back the kept originals
//   /DIR="folder"     the game folder (NSIS: /D=folder, last, takes the rest of the line)
//   /RES=1080 | 4K    the payload                  /LOG[="file"]  a UTF-8 log of every step
//   /? /HELP          the usage
// Documented switches that mean nothing here (/SP-, /NORESTART, /LANG=x, /NCRC, ...) are
// accepted and change nothing; a switch that no convention documents is refused.
// Without /SILENT, /VERYSILENT or /RESTORE the window opens, its folder field and radio
// group preset from /DIR=, /D= and /RES=; a lone folder argument (a folder dropped on the
// program's icon) presets the field too. Portable: the program hands its command line over
// as UTF-8.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace command_line {

// Exit codes.
inline constexpr int kExitDone = 0;
inline constexpr int kExitUsage = 1;   // a command-line error
inline constexpr int kExitFailed = 4;  // the installation or the restore failed (as the
                                       // installer clients read it: 2 is "cancelled")
inline constexpr int kExitNoBackup = 3;

enum class Action { kWindow, kInstall, kRestore, kHelp };

struct Options {
  Action action = Action::kWindow;
  bool very_silent = false;            // nothing is shown, not even failures
  bool suppress_boxes = false;         // /SUPPRESSMSGBOXES: with /SILENT, failures show no box
  std::optional<std::string> folder;   // the folder text; none: looked up as the window does
  std::optional<std::string> payload;  // "1080" or "4K"; none: "1080" (the window's default)
  std::optional<std::string> log_file;
  bool log_in_temp = false;  // a bare /LOG: a dated log in the temporary folder
  // Arguments that are no switch, in order (a dropped folder; anything else is ignored).
  std::vector<std::string> other_arguments;
  // Switches accepted that change nothing here, as given.
  std::vector<std::string> ignored;
};

struct ParseResult {
  Options options;    // as far as read; very_silent holds even when there is an error
  std::string error;  // empty when the command line is valid
};

// How a switch is written.
enum class Form {
  kFlag,           // /NAME
  kValue,          // /NAME=value
  kOptionalValue,  // /NAME or /NAME=value
  kRestOfLine,     // /NAME=value, the value being the rest of the line (NSIS's /D=)
};

// What a switch does.
enum class Effect {
  kVerySilent,
  kSilent,
  kSuppressBoxes,
  kFolder,
  kPayload,
  kLog,
  kRestore,
  kHelp,
  kIgnored,  // documented elsewhere, means nothing here
  kRefused,  // documented elsewhere, would need what this installer does not have
};

struct Switch {
  const char* name;  // upper case, with the leading "/"
  Form form;
  Effect effect;
  const char* meaning;  // what it does here
  const char* source;   // where the convention documents it
};

// Every switch the program knows, in the order of the usage.
std::span<const Switch> Switches();

// Whether `path` is a full path: "X:\..." (or "X:/...") or a UNC or device path ("\\...").
// A relative one ("NHL 09"), one from the current drive's root ("\Games") and one relative to
// a drive's current folder ("C:Games") are not.
bool IsFullPath(std::string_view path);

// The game folder that /DIR= or /D= makes of `value`: several separators at its end become
// the last of them. Taking it again changes nothing.
std::string GameFolderValue(const std::string& value);

// The arguments of a whole command line (GetCommandLineW's text): what follows the program's
// name. A quoted name ends at its closing quote; an unquoted one at the first blank, unless
// the line starts with `module_path` (the program's own full path) or a trailing part of it
// (with or without the extension) that holds blanks: a launcher that starts the program by
// an unquoted path with blanks (CreateProcess given only the application name) leaves such a
// line, which the system's own splitting (CommandLineToArgvW, the C runtime's argv) cuts at
// the first blank.
std::string_view ArgumentsOf(std::string_view command_line, std::string_view module_path = {});

// Splits the arguments as Inno Setup does: blanks separate them, double quotes group blanks
// and are dropped, a backslash is an ordinary character. So /DIR="C:\Games\NHL 09\" is the
// folder C:\Games\NHL 09\, and both "/DIR=<folder>" and /DIR="<folder>" give back any folder
// (no folder name holds a double quote).
std::vector<std::string> SplitArguments(std::string_view arguments);

// Parses the arguments. /D= takes the rest of the line as it stands, quotes dropped.
ParseResult Parse(std::string_view arguments);

// The usage text, with CR LF line breaks.
std::string Usage();

}  // namespace command_line
