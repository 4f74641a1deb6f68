// Unattended use: the installation and the restore that the command line asks for, with
// their log and exit codes. Portable: it reaches the system through OsServices and shows
// things through a Frontend, so it runs natively in tests.
#pragma once

#include <optional>
#include <string>

#include "app/command_line.h"
#include "platform/os_services.h"

namespace unattended {

// Where the program shows things. The Windows program writes to the console it was started
// from, when there is one, and shows boxes unless told to show nothing.
class Frontend {
 public:
  virtual ~Frontend() = default;
  // A command-line error (`usage_error`), a failed installation or restore, or no backup.
  // `very_silent`: nothing may be shown on the screen.
  virtual void ReportFailure(const std::string& message, bool usage_error, bool very_silent) = 0;
  // The usage text, for /? and /HELP.
  virtual void ShowUsage(const std::string& text) = 0;
};

// Runs what the parsed command line asks for (not the window) and returns the exit code:
// 0 done, 1 command-line error, 3 no backup to restore, 4 failed.
//
// An installation is the window's installation procedure, run with the folder text from
// /DIR= (else the game-folder lookup over the layout's default text) and the payload from
// /RES=, after the originals it will replace are kept in the game folder's backup. A game
// folder that the user's rights do not let it write fails at once, before anything is
// written, unless the program runs elevated; it never asks.
int Run(const command_line::ParseResult& parsed, platform::OsServices& os, Frontend& frontend);

// The game folder (ending in a separator) that a valid /RESTORE command line restores, as
// Run finds it: from /DIR= or /D=, else by the game-folder lookup. nullopt for any other
// command line, and when the lookup fails (Run then reports that failure itself).
std::optional<std::string> RestoreTarget(const command_line::ParseResult& parsed,
                                         platform::OsServices& os);

}  // namespace unattended
