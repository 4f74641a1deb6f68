/*
 * Works out where kept copies lie and takes backups apart, leaving the folders to the end because
 * only an empty one can be removed. Tidy reads the record, undoes its pending part, settles the
 * files marked as returning and then saves the record or removes a backup that lists nothing. No
 * state is held between calls: everything is in the record file and on the disk. So leftovers are
 * deleted before the record is rewritten, and a run stopped halfway finds them still listed and
 * does the same work again.
 */
#include "install/backup/folder.h"

#include "base/errors.h"
#include "base/folder_text.h"
#include "install/atomic_file.h"
#include "install/game_files.h"
#include "install/member_transaction.h"
#include "install/uninstall_entry.h"

namespace install::backup {
namespace {

using platform::OsServices;
using platform::RegistryRoot;

// Where earlier versions wrote the restorer and kept copies before they took their names.
constexpr char kEarlierRestorerPartialSuffix[] = ".tmp";
constexpr char kEarlierCopyPartialSuffix[] = ".instalace-copy";

// Removes a backup that holds no original: its record, the restorer, the entry (which
// points at nothing then) and the rest of what is ours.
void RemoveUnfinishedBackup(OsServices& os, const std::string& target_folder,
                            const std::vector<std::string>& copy_folders) {
  const std::string backup_folder = BackupFolderFor(target_folder);
  try {
    uninstall::Unregister(os, target_folder);
  } catch (const Exception&) {
    // The entry stays; its restorer finds no backup and says so.
  }
  // The restorer, its partials and the record lie in the way of removing the folder, so they go
  // before RemoveBackupShell tries it.
  DeleteRestorer(os, target_folder);
  os.DeleteFile(RecordPathFor(backup_folder));
  RemoveBackupShell(os, backup_folder, copy_folders);
}

}  // namespace

std::string KeyText(RegistryRoot root, const std::string& path) {
  return std::string(root == RegistryRoot::kLocalMachine ? "HKEY_LOCAL_MACHINE"
                                                         : "HKEY_CURRENT_USER") +
         "\\" + path;
}

std::string FilesFolder(const std::string& backup_folder) {
  return backup_folder + "\\" + kBackupFilesFolderName;
}

std::string CopyPath(const std::string& backup_folder, const std::string& relative) {
  return FilesFolder(backup_folder) + "\\" + relative;
}

void RemoveEmptyFolders(OsServices& os, std::vector<std::string> folders) {
  // A parent may be listed before its child, so one pass is not enough. With "a" and "a\b", the
  // first pass fails on "a" and removes "a\b", and the second removes "a". The loop ends after a
  // pass that removes nothing, so folders that still hold files, or are listed twice, cannot keep
  // it going.
  for (bool removed = true; removed;) {
    removed = false;
    for (auto it = folders.begin(); it != folders.end();) {
      if (os.RemoveFolder(*it)) {
        it = folders.erase(it);
        removed = true;
      } else {
        ++it;
      }
    }
  }
}

void DeleteRestorer(OsServices& os, const std::string& target_folder) {
  const std::string restorer = RestorerPathFor(target_folder);
  os.DeleteFile(restorer);
  for (const std::string& partial :
       {PartialNameFor(restorer), restorer + kEarlierRestorerPartialSuffix}) {
    if (os.FileExists(partial)) os.DeleteFile(partial);
  }
}

void RemoveBackupShell(OsServices& os, const std::string& backup_folder,
                       const std::vector<std::string>& copy_folders) {
  for (const std::string& partial : NewRecordPathsFor(backup_folder)) {
    if (os.FileExists(partial)) os.DeleteFile(partial);
  }
  os.DeleteFile(backup_folder + "\\" + kBackupNoteName);
  // Deepest first: the subfolders, then the files folder, then the backup folder. A failed removal
  // is ignored, which is how a folder with other content stays.
  RemoveEmptyFolders(os, copy_folders);
  os.RemoveFolder(FilesFolder(backup_folder));
  os.RemoveFolder(backup_folder);
}

std::vector<std::string> CopyFolders(const std::string& backup_folder,
                                     const std::vector<std::string>& relatives) {
  std::vector<std::string> folders;
  for (const std::string& relative : relatives) {
    // Climbs from the file to the top: "x\y\z.big" gives the folders for "x\y" and "x". Copies
    // that share a folder list it more than once, which RemoveEmptyFolders tolerates.
    for (std::string at = base::ParentOf(relative); !at.empty(); at = base::ParentOf(at)) {
      folders.push_back(CopyPath(backup_folder, at));
    }
  }
  return folders;
}

std::optional<Record> Tidy(OsServices& os, const std::string& target_folder,
                           const std::string& backup_folder, const RegistryNames& allowed) {
  // A damaged record throws here, before anything is deleted; only a record that does not exist
  // leads to the removal below.
  std::optional<Record> record = LoadRecord(os, backup_folder, allowed);
  if (!record) {
    // A backup that stopped before its first record was written holds no original.
    if (platform::IsFolder(os, backup_folder)) RemoveUnfinishedBackup(os, target_folder, {});
    return std::nullopt;
  }
  bool changed = !record->pending.Empty();
  for (const std::string& relative : record->pending.kept) {
    const std::string copy = CopyPath(backup_folder, relative);
    if (os.FileExists(copy)) DeleteSecondName(os, copy, target_folder + relative);
    // A copy that was being made (where there are no hard links), as this version and
    // earlier ones named it.
    for (const std::string& partial : {PartialNameFor(copy), copy + kEarlierCopyPartialSuffix}) {
      if (os.FileExists(partial)) DeleteFileEvenReadOnly(os, partial);
    }
  }
  // Remembered before the pending part is cleared, because removing the backup below still needs
  // the folders these copies lay in.
  std::vector<std::string> pending_copies = record->pending.kept;
  record->pending = {};
  for (const std::string& relative : record->done.returning) {
    // A copy that is still there means the file was not put back yet, so it counts as kept again.
    // Without a copy the file is back and drops out of the record.
    if (os.FileExists(CopyPath(backup_folder, relative))) record->done.kept.push_back(relative);
    changed = true;
  }
  record->done.returning.clear();
  // Runs after the returning files have rejoined the kept list, so that leftovers beside them are
  // cleared too.
  for (const auto* list : {&record->done.kept, &record->done.added}) {
    for (const std::string& relative : *list) CleanUpStoppedRun(os, target_folder + relative);
  }
  if (record->done.Empty()) {
    RemoveUnfinishedBackup(os, target_folder, CopyFolders(backup_folder, pending_copies));
    return std::nullopt;
  }
  if (changed) SaveRecord(os, backup_folder, *record);
  return record;
}

}  // namespace install::backup
