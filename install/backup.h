// Keeping the game's originals before an installation, and putting them back.
//
// Before an unattended installation replaces anything, KeepOriginals copies the files it
// will replace or delete (the payload's members whose output files exist, and an existing
// "preload\fmisc.viv") into a backup folder inside the game folder, records the registry
// values that the payload's "NHL 09.reg" will set (type and data, or that they did not
// exist) and the keys it will create, and lists the files and folders the installation
// adds. Only originals are kept: a later installation adds to the record only what no
// earlier one recorded, so the backup always holds the game as it was before the mod.
//
// RestoreOriginals puts the kept files and registry values back, deletes what the
// installations added, and removes the backup folder. What the started batch script
// changes is its own matter and is not recorded.
#pragma once

#include <functional>
#include <string>

#include "platform/os_services.h"

namespace install::backup {

// One line of progress for a log.
using StepLog = std::function<void(const std::string&)>;

// The backup folder's name inside the game folder.
inline constexpr char kFolderName[] = "Instalace-1080-4K-zaloha";
// The record of what was kept, added and changed, inside the backup folder.
inline constexpr char kRecordName[] = "zaloha.txt";
// The note for people (Czech and English), inside the backup folder.
inline constexpr char kNoteName[] = "CTI-MNE-README.txt";

// The backup folder for `target_folder` (which ends in a separator), without a trailing one.
std::string BackupFolderFor(const std::string& target_folder);

// Keeps what installing `payload_name` into `target_folder` (ending in a separator) will
// replace, delete, add and change. Raises Exception ("The originals cannot be kept in
// ...: <why>") when the backup cannot be written or the registry cannot be read; everything
// written for the backup by this call is removed again first, so the game folder is as it
// was before the call.
void KeepOriginals(platform::OsServices& os, const std::string& target_folder,
                   const std::string& payload_name, const StepLog& log);

// Puts the originals kept in `target_folder`'s backup back. False, changing nothing, when
// there is no backup. Raises Exception when a file or registry value cannot be restored;
// what was restored by then stays restored, and the backup keeps the rest, so running it
// again finishes the job.
bool RestoreOriginals(platform::OsServices& os, const std::string& target_folder,
                      const StepLog& log);

}  // namespace install::backup
