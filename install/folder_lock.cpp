#include "install/folder_lock.h"

#include <string_view>

#include "base/ascii.h"
#include "base/errors.h"
#include "base/messages.h"

namespace install {

bool IsLockFileName(const std::string& relative) {
  // The first component that is not "." (Windows drops those) decides: the lock file
  // itself, or a path that would lead through it.
  size_t start = 0;
  for (;;) {
    const size_t end = relative.find_first_of("\\/", start);
    std::string_view part = std::string_view(relative).substr(
        start, end == std::string::npos ? std::string::npos : end - start);
    if (!part.empty() && part != ".") {
      while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.remove_suffix(1);
      return base::EqualsIgnoringAsciiCase(part, kLockFileName);
    }
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

GameFolderLock::GameFolderLock(platform::OsServices& os, const std::string& target_folder,
                               Missing missing) {
  const std::string path = target_folder + kLockFileName;
  for (uint32_t waited = 0;; waited += kLockPollMs) {
    platform::LockFileResult result = os.LockFile(path);
    if (result.lock) {
      held_ = std::move(result.lock);
      return;
    }
    if (!result.held_elsewhere) {
      // No folder (an undone run may just have removed the one it made: it is made again),
      // or one where no file may be made.
      if (!platform::IsFolder(os, target_folder)) {
        if (missing == Missing::kCreate && waited < kLockWaitMs &&
            os.CreateFolderWithParents(target_folder)) {
          continue;
        }
        folder_exists_ = false;
        return;
      }
      if (result.error == platform::kErrorAccessDenied && !os.FileExists(path)) return;
      throw Exception(
          messages::Format(messages::kUnableToCreateFileWithReason, {path, result.error_text}));
    }
    if (waited >= kLockWaitMs) {
      throw Exception(messages::Format(messages::kAnotherRunInFolder, {target_folder}));
    }
    os.Sleep(kLockPollMs);
  }
}

}  // namespace install
