// One installation or restore per game folder at a time.
//
// A run holds the lock file in the game folder from before its first look at the folder to
// its last write there. The file is opened without sharing and deleted when let go, and the
// system lets go of it when the process ends, however it ends, so the lock is seen by every
// process of every user that writes there and a killed run does not block the next. Being
// a file in the folder itself, it is the same lock however the folder is spelled (letter
// case, separators, a short name, a drive that another path also reaches).
#pragma once

#include <memory>
#include <string>

#include "install/game_files.h"
#include "platform/os_services.h"

namespace install {

// How long a run waits for another one in the same folder, and how often it looks.
inline constexpr uint32_t kLockWaitMs = 5000;
inline constexpr uint32_t kLockPollMs = 100;

// Whether `relative` (a path below the game folder, either separator) names the lock file,
// as Windows compares names: without regard to ASCII case, trailing dots and blanks dropped.
bool IsLockFileName(const std::string& relative);

class GameFolderLock {
 public:
  enum class Missing {
    // An installation, which has made the folder: one that goes meanwhile (another run,
    // undone, removed the folder it had made) is made again to hold the lock.
    kCreate,
    // A restore: a missing folder is left missing, and nothing is held.
    kAbsent,
  };

  // Takes the lock of the folder `target_folder` (ending in a separator), waiting up to
  // kLockWaitMs while another run holds it. Raises kAnotherRunInFolder when the wait ends
  // first, and "Unable to create file "<lock file>": <why>" when it cannot be made for
  // another reason (a read-only file or a folder at its name). Holds nothing, and raises
  // nothing, where nothing could be written anyway: a folder that cannot be created (a
  // missing drive) and one where this user may create no file; the run then fails at its
  // first write with its own message.
  GameFolderLock(platform::OsServices& os, const std::string& target_folder, Missing missing);
  GameFolderLock(const GameFolderLock&) = delete;
  GameFolderLock& operator=(const GameFolderLock&) = delete;

  // False when the folder does not exist (and could not be made, for kCreate).
  bool folder_exists() const { return folder_exists_; }

 private:
  std::unique_ptr<platform::HeldLock> held_;
  bool folder_exists_ = true;
};

}  // namespace install
