// A restore started from the restorer in the game folder's backup folder (what the
// uninstall entry runs) must end with the restorer and the backup folder gone, although
// Windows keeps a running program's file from being deleted, and its caller (Programs and
// Features, winget, Chocolatey) must still learn the restore's own exit code.
//
// So the restorer hands the restore over to a copy of itself in the temporary folder and
// waits for it:
//   1. The restorer copies its file to "<temp>\Instalace-1080-4K-obnova-<process id>.exe"
//      (<temp> is the system's temporary folder, GetTempPathW) and starts the copy with its
//      own arguments, its standard handles and working folder, and two inherited handles
//      named by an internal first switch: the write end of a pipe and a handle to the
//      restorer's own process. No other handle is inherited.
//   2. The copy runs the restore as the restorer would (the same log, boxes and messages),
//      holding the game folder's lock (install/folder_lock.h) from before the restore to
//      the end of step 3 (the restorer, which does nothing in the game folder, holds none),
//      and writes the exit code into the pipe. The restorer reads it and exits with it. The
//      copy lets go of the standard handles then, so a caller that reads the restorer's
//      output to its end is not kept waiting for the clean-up.
//   3. After a successful restore the copy waits (at most 30 s) for the restorer to end,
//      deletes the restorer's file (retrying for up to 5 s while Windows still holds the
//      ended program's file) and removes the backup folder when it is empty; a failed
//      restore leaves both, so that the entry can run it again.
//   4. The copy cannot delete its own file while it runs. It starts the system's command
//      processor, hidden, in the temporary folder: that waits until the copy's handle to its
//      input closes (the copy has ended), then deletes the copy by name, retrying twice
//      within 3 s. A copy that is left anyway (the command processor missing, the file still
//      held) is deleted by the next restore that hands over, and the temporary folder is the
//      system's to clean.
// When no copy can be made or started, the restore runs in the restorer itself, and the
// restorer (and so its backup folder) stays behind; the outcome of the restore is the same.
//
// Windows only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/command_line.h"
#include "platform/os_services.h"
#include "platform/win32_handles.h"

namespace app::restorer {

// The restorer's side. When `parsed` is a restore whose game folder's backup folder holds
// the running program, runs the restore in a copy of the program in the temporary folder
// as above (`arguments` as the program received them) and returns the exit code it reports
// (4 when it ends without one). nullopt when the restore is to run here: not a restore,
// the program does not lie in that backup folder, or no copy could be started.
std::optional<int> RunFromTemporaryCopy(const command_line::ParseResult& parsed,
                                        std::string_view arguments, platform::OsServices& os);

// The copy's side.
class Handoff {
 public:
  // The handoff when `arguments` begin with the internal switch and it names a pipe and a
  // process this program inherited; `rest` then holds the restorer's own arguments.
  static std::optional<Handoff> Take(std::string_view arguments, std::string_view& rest);

  // Before the restore, with the game folder it restores (RestoreTarget): notes the
  // restorer's file for removal when it lies in that folder's backup folder.
  void Prepare(const std::optional<std::string>& target_folder);

  // After the restore: reports `exit_code` to the restorer, and after a successful restore
  // removes it and its then empty backup folder; then arranges this copy's own removal.
  void Finish(int exit_code);

 private:
  Handoff(platform::UniqueHandle pipe, platform::UniqueHandle restorer)
      : pipe_(std::move(pipe)), restorer_process_(std::move(restorer)) {}

  platform::UniqueHandle pipe_;                 // write end: the exit code goes here
  platform::UniqueHandle restorer_process_;     // to wait for the restorer's end
  std::wstring restorer_file_, backup_folder_;  // empty: nothing to remove
};

}  // namespace app::restorer
