// Every name the installer gives or looks for in a game folder, in one leaf header: what
// the payloads carry and the follow-up steps act on, the backup folder and what lies in
// it, and the payload names themselves. Nothing here includes anything of install/.
#pragma once

#include <string>

namespace install {

// The names of the payloads an installer may carry, as RCDATA resources.
inline constexpr const char* kPayloadNames[] = {"1080", "4K"};

// What the follow-up steps act on, besides writing the members.
inline constexpr char kPreloadFolderName[] = "preload";
inline constexpr char kGameDataFileName[] = "fmisc.viv";
inline constexpr char kRegistryFileName[] = "NHL 09.reg";
inline constexpr char kBatchScriptName[] = "BHimport26.bat";

// The lock file that an installation or a restore holds in the game folder while it works
// (folder_lock.h). No payload member may bear its name.
inline constexpr char kLockFileName[] = "Instalace-1080-4K.lock";

// The backup folder inside the game folder, and what it holds: the record, the folder of
// kept originals, the note for people (Czech and English) and the restorer.
inline constexpr char kBackupFolderName[] = "Instalace-1080-4K-zaloha";
inline constexpr char kBackupRecordName[] = "zaloha.txt";
inline constexpr char kBackupFilesFolderName[] = "files";
inline constexpr char kBackupNoteName[] = "CTI-MNE-README.txt";
inline constexpr char kRestorerName[] = "Instalace-1080-4K-obnova.exe";

// The backup folder for `target_folder` (which ends in a separator), without a trailing one.
inline std::string BackupFolderFor(const std::string& target_folder) {
  return target_folder + kBackupFolderName;
}

// Where the restorer of `target_folder` (ending in a separator) lies: in its backup folder.
inline std::string RestorerPathFor(const std::string& target_folder) {
  return BackupFolderFor(target_folder) + "\\" + kRestorerName;
}

}  // namespace install
