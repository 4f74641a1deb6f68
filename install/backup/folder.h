// The backup folder inside the game folder: where the kept copies lie, the small steps
// that keeping and restoring share, and tidying up after runs that stopped (a kill, a power
// cut) before the next installation or restore reads the record.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "install/backup/record.h"
#include "install/registry/registry_names.h"
#include "platform/os_services.h"

namespace install::backup {

// A registry key as people read it ("HKEY_CURRENT_USER\Software\...").
std::string KeyText(platform::RegistryRoot root, const std::string& path);

// The folder of kept copies inside `backup_folder`, and where the copy of `relative` lies.
std::string FilesFolder(const std::string& backup_folder);
std::string CopyPath(const std::string& backup_folder, const std::string& relative);

// Removes those of `folders` that are empty, over and over: a folder empties once the ones
// below it are gone.
void RemoveEmptyFolders(platform::OsServices& os, std::vector<std::string> folders);

// Deletes the restorer, and what a stopped run left of one being written.
void DeleteRestorer(platform::OsServices& os, const std::string& target_folder);

// Removes what a backup folder holds of ours besides kept copies (the note, a record being
// written, the files folder's empty subfolders), then the folder itself if it is empty.
// Files of anyone else, and kept copies, stay, and so does the folder then.
void RemoveBackupShell(platform::OsServices& os, const std::string& backup_folder,
                       const std::vector<std::string>& copy_folders);

// The folders inside the files folder that the copies of `relatives` lie in.
std::vector<std::string> CopyFolders(const std::string& backup_folder,
                                     const std::vector<std::string>& relatives);

// Brings the record up to date after stopped runs, and takes away what they left:
// - a pending part (an installation that stopped before it put anything in place): its
//   copies go, and so does the part;
// - a file a restore was putting back: still kept while its copy is there, else back;
// - staged files and second names beside the recorded files.
// Writes the record when that changed it, or removes the backup when nothing is left.
// Returns the record; nullopt when there is none (or none is left).
std::optional<Record> Tidy(platform::OsServices& os, const std::string& target_folder,
                           const std::string& backup_folder, const RegistryNames& allowed);

}  // namespace install::backup
