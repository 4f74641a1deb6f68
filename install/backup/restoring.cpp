#include "install/backup/backup.h"

#include "base/errors.h"
#include "base/folder_text.h"
#include "base/messages.h"
#include "install/atomic_file.h"
#include "install/backup/folder.h"
#include "install/game_files.h"
#include "install/member_transaction.h"
#include "install/payload.h"
#include "install/uninstall_entry.h"

namespace install::backup {

using platform::OsServices;
using platform::RegistryRoot;

namespace {

// Puts the registry back as the record says: values first, then the keys the installation
// created, each only as far as the payloads' own registry files name it.
void RestoreRegistry(OsServices& os, const Entries& done, const RegistryNames& allowed,
                     const StepLog& log) {
  for (const ValueRecord& v : done.values) {
    const std::string key = KeyText(v.root, v.path);
    long status = platform::kErrorSuccess;
    if (v.existed) {
      platform::OpenKeyResult opened = os.CreateRegistryKey(v.root, v.path);
      status = opened.key ? opened.key->SetValue(v.name, v.type, v.data) : opened.error;
    } else {
      platform::OpenKeyResult opened =
          os.OpenRegistryKey(v.root, v.path, platform::kKeyRead | platform::kKeyWrite);
      if (opened.key) status = opened.key->DeleteValue(v.name);
      if (status == platform::kErrorFileNotFound) status = platform::kErrorSuccess;
    }
    if (status != platform::kErrorSuccess) {
      throw Exception(
          messages::Format(messages::kCannotRestoreValue, {v.name, key, int64_t{status}}));
    }
    log("Restore: registry value \"" + v.name + "\" of " + key +
        (v.existed ? " put back" : " removed"));
  }
  for (const KeyRef& k : done.added_keys) {
    // The named keys go with what lies below them; the keys above them, up to the one the
    // installation created, only when nothing else has come into them since.
    for (const std::string& named : allowed.KeysAtOrBelow(k.root, k.path)) {
      const long status = os.DeleteRegistryKeyTree(k.root, named);
      if (status != platform::kErrorSuccess && status != platform::kErrorFileNotFound) {
        throw Exception(messages::Format(messages::kCannotDeleteKey,
                                         {KeyText(k.root, named), int64_t{status}}));
      }
      for (std::string above = base::ParentOf(named); above.size() >= k.path.size();
           above = base::ParentOf(above)) {
        os.DeleteRegistryKeyIfEmpty(k.root, above);
      }
    }
    log("Restore: registry key " + KeyText(k.root, k.path) + " removed");
  }
}

}  // namespace

bool RestoreOriginals(OsServices& os, const std::string& target_folder, const StepLog& log) {
  const std::string backup_folder = BackupFolderFor(target_folder);
  const RegistryNames allowed = PayloadRegistryNames(os);
  std::optional<Record> record = Tidy(os, target_folder, backup_folder, allowed);
  // An installation killed before it recorded anything leaves its staged files too.
  CleanUpStoppedInstallations(os, target_folder);
  if (!record) return false;
  Entries& done = record->done;

  // What is about to be put back is marked first: a restore that stops part-way leaves a
  // record that tells what is back (its copy is gone) and what is still kept.
  std::vector<std::string> missing;
  for (const std::string& relative : done.kept) {
    (os.FileExists(CopyPath(backup_folder, relative)) ? done.returning : missing)
        .push_back(relative);
  }
  done.kept = missing;
  SaveRecord(os, backup_folder, *record);

  for (const std::string& relative : done.returning) {
    const std::string copy = CopyPath(backup_folder, relative);
    const std::string original = target_folder + relative;
    os.CreateFolderWithParents(base::ParentOf(original));
    std::string why;
    if (!os.RenameReplacing(copy, original, why) &&
        !(os.SetFileAttributes(original, platform::kAttributeNormal) &&
          os.RenameReplacing(copy, original, why))) {
      throw Exception(messages::Format(messages::kCannotRestoreFile, {original}));
    }
    // A copy that is a second name of the file in place (an installation killed before it
    // replaced that file) outlives the rename, which Wine and POSIX make a no-op then.
    if (os.FileExists(copy)) DeleteSecondName(os, copy, original);
    log("Restore: put back " + original);
  }
  for (const std::string& relative : done.added) {
    const std::string path = target_folder + relative;
    if (!os.FileExists(path)) continue;
    if (!DeleteFileEvenReadOnly(os, path)) {
      throw Exception(messages::Format(messages::kCannotDeleteAdded, {path}));
    }
    log("Restore: deleted " + path);
  }
  // A folder the installation created goes only when nothing else was put into it since.
  for (const std::string& relative : done.added_folders) {
    if (os.RemoveFolder(target_folder + relative))
      log("Restore: removed " + target_folder + relative);
  }
  RestoreRegistry(os, done, allowed, log);

  const std::vector<std::string> copy_folders = CopyFolders(backup_folder, [&] {
    std::vector<std::string> all = done.returning;
    all.insert(all.end(), missing.begin(), missing.end());
    return all;
  }());
  if (!missing.empty()) {
    // Everything else is back; the record keeps only what could not be put back.
    Record left;
    left.done.kept = missing;
    SaveRecord(os, backup_folder, left);
    throw Exception(messages::Format(messages::kKeptCopyMissing, {target_folder + missing[0]}));
  }
  // The entry and the restorer go before the record: until the record goes, a stopped
  // restore can be run again. A restorer that is the running program stays; the copy of it
  // that finishes the restore removes it (app/restorer_handoff).
  uninstall::Unregister(os, target_folder);
  DeleteRestorer(os, target_folder);
  os.DeleteFile(RecordPathFor(backup_folder));
  RemoveBackupShell(os, backup_folder, copy_folders);
  log("Restore: backup removed from " + backup_folder);
  return true;
}

}  // namespace install::backup
