// What the command line asks for: the installation and the restore without the window, with
// their log and exit codes, or the window with its fields preset and its log. Portable: it
// reaches the system through OsServices and shows things through a Frontend, so it runs
// natively in tests.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/command_line.h"
#include "install/installer.h"
#include "platform/os_services.h"

namespace unattended {

// Where the program shows things. The Windows program writes to the console it was started
// from, when there is one, and shows boxes unless told to show none.
class Frontend {
 public:
  virtual ~Frontend() = default;
  // A command-line error (`usage_error`), a failed installation or restore, or no backup.
  // `no_boxes` (/VERYSILENT, /SUPPRESSMSGBOXES): nothing may be shown on the screen.
  virtual void ReportFailure(const std::string& message, bool usage_error, bool no_boxes) = 0;
  // The usage text, for /? and /HELP.
  virtual void ShowUsage(const std::string& text) = 0;
  // A line for the console, when there is one (never a box): where a bare /LOG writes.
  virtual void Note(const std::string& text) = 0;
};

// The log file: one line per step, each with the local time.
class InstallLog {
 public:
  explicit InstallLog(platform::OsServices& os) : os_(os) {}

  // Creates (or empties) the file; the system's reason when it cannot.
  std::optional<std::string> Open(const std::string& path);
  bool IsOpen() const { return file_ != nullptr; }
  // The file's path as it was opened; empty when none was.
  const std::string& Path() const { return path_; }
  void Line(const std::string& text);

  // Lets another program write this log (the program restarted with administrator rights,
  // which creates it anew): closes the file. TakeBack opens it again with the lines written
  // here before in front of the other program's, so that the log loses nothing.
  void HandOver() { file_.reset(); }
  void TakeBack();

 private:
  platform::OsServices& os_;
  std::unique_ptr<platform::File> file_;
  std::string path_;
  std::string written_;  // every line written here, for TakeBack
};

// The file a bare /LOG writes: "<product> Log YYYY-MM-DD #NNN.txt" in the temporary folder
// (TEMP, else TMP), the first number not taken. Empty when there is no temporary folder.
std::string TemporaryLogPath(platform::OsServices& os);

// One installation, as the window and the command line start it.
struct Installation {
  std::string folder_text;  // the folder field's text, or /DIR='s
  std::string payload;      // "1080" or "4K"
  // The payload's index when the caller made it already (IndexPayload); else it is made here.
  const install::PayloadIndex* indexed = nullptr;
  // Unattended: a game folder that the user's rights do not let it write fails at once,
  // before anything is written, unless the program runs elevated. (The window offers to
  // start again with administrator rights before it gets here.)
  bool unattended = false;
  install::Observer observer{};  // its progress; the log takes the steps
};

// The installation procedure, for the window's busy task and the command line alike. With
// `log` open (/LOG) its steps go there: the payload, the target folder, every step the
// installation reports and every file it moves or program it starts, then "Installed." or
// the failure's message. For the window, first the log is checked against the folder it is
// about to install into (the command line checks before it opens the log): a log that the
// installation would replace or keep, or that lies in the backup folder, fails it before
// anything is written. A failure goes on to the caller (the
// window's error box, the command line's exit code) once logged.
void LoggedInstallation(InstallLog& log, platform::OsServices& os, const Installation& run);

// What the window takes from the command line.
struct WindowStart {
  std::optional<std::string> folder;  // the folder field's text
  std::optional<int> item_index;      // the radio group's choice: 0 "1080", 1 "4K"
  std::shared_ptr<InstallLog> log;    // where the window's installations write their steps
};

struct Outcome {
  std::optional<int> exit_code;  // the program ends with it; none: it opens its window
  WindowStart window{};
};

// Runs what the parsed command line asks for. Exit codes: 0 done, 1 command-line error (also
// a log that cannot be created), 3 no backup to restore, 4 failed. The window opens (no exit
// code) when the command line has no /SILENT, /VERYSILENT, /RESTORE or /?.
//
// An installation is the window's installation procedure, run with the folder text from
// /DIR= (else the game-folder lookup over the layout's default text) and the payload from
// /RES=, after the originals it will replace are kept in the game folder's backup. A game
// folder that the user's rights do not let it write fails at once, before anything is
// written, unless the program runs elevated; it never asks.
// The window's folder comes from /DIR= or /D=, else from a lone argument that names an
// existing folder by its full path (a folder dropped on the program's icon); its choice from
// /RES=.
//
// An installation or a restore holds the game folder's lock (install/folder_lock.h) while it
// works: a second run for the same folder waits a few seconds for it, then fails with 4.
// `restored`, when given, runs after a successful restore, while the lock is still held.
Outcome Start(const command_line::ParseResult& parsed, platform::OsServices& os, Frontend& frontend,
              const std::function<void()>& restored = {});

// The game folder (ending in a separator) that a valid /RESTORE command line restores, as
// Run finds it: from /DIR= or /D=, else by the game-folder lookup. nullopt for any other
// command line, and when the lookup fails (Run then reports that failure itself).
std::optional<std::string> RestoreTarget(const command_line::ParseResult& parsed,
                                         platform::OsServices& os);

}  // namespace unattended
