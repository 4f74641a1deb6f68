#include "install/backup/backup.h"

#include <algorithm>
#include <utility>

#include "base/folder_text.h"
#include "base/ascii.h"
#include "base/errors.h"
#include "base/messages.h"
#include "install/free_space.h"
#include "install/game_files.h"
#include "install/member_transaction.h"
#include "install/payload.h"
#include "install/registry/reg_file.h"
#include "install/uninstall_entry.h"

namespace install::backup {
namespace {

using platform::OsServices;
using platform::RegistryRoot;

// Where earlier versions wrote the restorer and kept copies before they took their names.
constexpr char kEarlierRestorerPartialSuffix[] = ".tmp";
constexpr char kEarlierCopyPartialSuffix[] = ".instalace-copy";

// ---- small words --------------------------------------------------------------------------

std::string KeyText(RegistryRoot root, const std::string& path) {
  return std::string(root == RegistryRoot::kLocalMachine ? "HKEY_LOCAL_MACHINE"
                                                         : "HKEY_CURRENT_USER") +
         "\\" + path;
}

bool IsFolder(OsServices& os, const std::string& path) {
  const auto attributes = os.GetFileAttributes(path);
  return attributes && (*attributes & platform::kAttributeDirectory);
}

std::string FilesFolder(const std::string& backup_folder) {
  return backup_folder + "\\" + kBackupFilesFolderName;
}

std::string CopyPath(const std::string& backup_folder, const std::string& relative) {
  return FilesFolder(backup_folder) + "\\" + relative;
}

// Removes those of `folders` that are empty, over and over: a folder empties once the ones
// below it are gone.
void RemoveEmptyFolders(OsServices& os, std::vector<std::string> folders) {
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

// Deletes the restorer, and what a stopped run left of one being written.
void DeleteRestorer(OsServices& os, const std::string& target_folder) {
  const std::string restorer = RestorerPathFor(target_folder);
  os.DeleteFile(restorer);
  for (const std::string& partial :
       {PartialNameFor(restorer), restorer + kEarlierRestorerPartialSuffix}) {
    if (os.FileExists(partial)) os.DeleteFile(partial);
  }
}

// Removes what a backup folder holds of ours besides kept copies (the note, a record being
// written, the files folder's empty subfolders), then the folder itself if it is empty.
// Files of anyone else, and kept copies, stay, and so does the folder then.
void RemoveBackupShell(OsServices& os, const std::string& backup_folder,
                       const std::vector<std::string>& copy_folders) {
  for (const std::string& partial : NewRecordPathsFor(backup_folder)) {
    if (os.FileExists(partial)) os.DeleteFile(partial);
  }
  os.DeleteFile(backup_folder + "\\" + kBackupNoteName);
  RemoveEmptyFolders(os, copy_folders);
  os.RemoveFolder(FilesFolder(backup_folder));
  os.RemoveFolder(backup_folder);
}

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
  DeleteRestorer(os, target_folder);
  os.DeleteFile(RecordPathFor(backup_folder));
  RemoveBackupShell(os, backup_folder, copy_folders);
}

// The folders inside the files folder that the copies of `relatives` lie in.
std::vector<std::string> CopyFolders(const std::string& backup_folder,
                                     const std::vector<std::string>& relatives) {
  std::vector<std::string> folders;
  for (const std::string& relative : relatives) {
    for (std::string at = base::ParentOf(relative); !at.empty(); at = base::ParentOf(at)) {
      folders.push_back(CopyPath(backup_folder, at));
    }
  }
  return folders;
}

// Brings the record up to date after stopped runs, and takes away what they left:
// - a pending part (an installation that stopped before it put anything in place): its
//   copies go, and so does the part;
// - a file a restore was putting back: still kept while its copy is there, else back;
// - staged files and second names beside the recorded files.
// Writes the record when that changed it, or removes the backup when nothing is left.
// Returns the record; nullopt when there is none (or none is left).
std::optional<Record> Tidy(OsServices& os, const std::string& target_folder,
                           const std::string& backup_folder, const RegistryNames& allowed) {
  std::optional<Record> record = LoadRecord(os, backup_folder, allowed);
  if (!record) {
    // A backup that stopped before its first record was written holds no original.
    if (IsFolder(os, backup_folder)) RemoveUnfinishedBackup(os, target_folder, {});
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
  std::vector<std::string> pending_copies = record->pending.kept;
  record->pending = {};
  for (const std::string& relative : record->done.returning) {
    if (os.FileExists(CopyPath(backup_folder, relative))) record->done.kept.push_back(relative);
    changed = true;
  }
  record->done.returning.clear();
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

// ---- what an installation will change ----------------------------------------------------

// What is new to the record: files the installation will replace or add, and registry
// values and keys the registry file will change. Reads only.
Entries Plan(OsServices& os, const std::string& target_folder, const PayloadIndex& payload,
             const Entries& known) {
  Entries plan;
  const std::string output_folder = base::WithSeparator(target_folder);
  const auto add_file = [&](const std::string& relative, const std::string& path) {
    if (known.HasFile(relative) || plan.HasFile(relative)) return;
    if (os.FileExists(path)) {
      plan.kept.push_back(relative);
    } else if (!IsFolder(os, path)) {
      plan.added.push_back(relative);
    }
  };
  bool has_game_data = false;
  for (const std::string& relative : payload.members) {
    add_file(relative, output_folder + relative);
    has_game_data = has_game_data || base::EqualsIgnoringAsciiCase(relative, kGameDataFileName);
  }
  if (has_game_data) {
    const std::string preload = target_folder + kPreloadFolderName;
    if (!known.HasFolder(kPreloadFolderName) && !IsFolder(os, preload)) {
      plan.added_folders.push_back(kPreloadFolderName);
    }
    const std::string relative = std::string(kPreloadFolderName) + "\\" + kGameDataFileName;
    add_file(relative, target_folder + relative);
  }

  for (const RegFileKey& key : ParseRegFile(payload.registry_file)) {
    const std::string shown = key.root_name + (key.path.empty() ? "" : "\\" + key.path);
    if (!key.root)
      throw Exception(messages::Format(messages::kRegistryRootUnsupported, {key.root_name}));
    if (key.deleted) throw Exception(messages::Format(messages::kRegistryKeyDeleted, {shown}));
    const RegistryRoot root = *key.root;
    if (known.KeyAdded(root, key.path) || plan.KeyAdded(root, key.path)) continue;
    platform::OpenKeyResult opened = os.OpenRegistryKey(root, key.path, platform::kKeyRead);
    if (!opened.key) {
      if (opened.error != platform::kErrorFileNotFound) {
        throw Exception(
            messages::Format(messages::kRegistryUnreadable, {shown, int64_t{opened.error}}));
      }
      // The import creates the key and any missing keys above it: the highest missing one
      // is recorded; a restore removes what lies on the way down to the key, when empty.
      std::string missing = key.path;
      for (size_t slash = key.path.find('\\'); slash != std::string::npos;
           slash = key.path.find('\\', slash + 1)) {
        const std::string parent = key.path.substr(0, slash);
        if (!os.OpenRegistryKey(root, parent, platform::kKeyRead).key) {
          missing = parent;
          break;
        }
      }
      plan.added_keys.push_back({root, missing});
      continue;
    }
    for (const std::string& name : key.value_names) {
      if (known.HasValue(root, key.path, name) || plan.HasValue(root, key.path, name)) continue;
      ValueRecord value{root, key.path, name, false, 0, {}};
      uint32_t type = 0, size = 0;
      const long queried = opened.key->QueryValue(name, type, size);
      if (queried == platform::kErrorSuccess) {
        std::vector<uint8_t> data(size);
        uint32_t delivered = size;
        const long read = opened.key->ReadValue(name, data.data(), delivered);
        if (read != platform::kErrorSuccess) {
          throw Exception(messages::Format(messages::kRegistryUnreadable, {shown, int64_t{read}}));
        }
        data.resize(delivered);
        value.existed = true;
        value.type = type;
        value.data = std::move(data);
      } else if (queried != platform::kErrorFileNotFound) {
        throw Exception(messages::Format(messages::kRegistryUnreadable, {shown, int64_t{queried}}));
      }
      plan.values.push_back(std::move(value));
    }
  }
  return plan;
}

void LogPlan(const StepLog& log, const std::string& target_folder, const Entries& plan) {
  for (const std::string& relative : plan.kept) log("Backup: kept " + target_folder + relative);
  for (const std::string& relative : plan.added) {
    log("Backup: added by the installation: " + relative);
  }
  for (const ValueRecord& v : plan.values) {
    log("Backup: registry value \"" + v.name + "\" of " + KeyText(v.root, v.path) +
        (v.existed ? " kept" : " did not exist"));
  }
  for (const KeyRef& k : plan.added_keys) {
    log("Backup: registry key " + KeyText(k.root, k.path) + " did not exist");
  }
}

}  // namespace

// ---- keeping -------------------------------------------------------------------------------

Keeping::Keeping(OsServices& os, const std::string& target_folder, const PayloadIndex& payload,
                 StepLog log)
    : os_(os),
      target_folder_(target_folder),
      backup_folder_(BackupFolderFor(target_folder)),
      log_(std::move(log)) {
  try {
    allowed_ = PayloadRegistryNames(os_);
    std::optional<Record> record = Tidy(os_, target_folder_, backup_folder_, allowed_);
    fresh_ = !record;
    if (record) record_ = std::move(*record);
    unpacked_size_ = payload.unpacked_size;
    plan_ = Plan(os_, target_folder_, payload, record_.done);
    // A record is never written that a later run would refuse.
    Record planned = record_;
    planned.pending = plan_;
    if (!ParseRecord(RecordText(planned), allowed_)) {
      throw Exception(std::string(messages::kRecordWouldBeRefused));
    }
  } catch (const Exception& error) {
    throw Exception(
        messages::Format(messages::kCannotKeepOriginals, {backup_folder_, error.Message()}));
  }
}

Keeping::~Keeping() {
  if (written_ && !committed_) Undo();
}

uint64_t Keeping::BytesToWrite() const {
  const std::string restorer = RestorerPathFor(target_folder_);
  return os_.FileExists(restorer) ? 0 : os_.RestorerSize();
}

uint64_t Keeping::BytesToCopy() const {
  uint64_t bytes = 0;
  for (const std::string& relative : plan_.kept)
    bytes += FileSizeOf(os_, target_folder_ + relative);
  return bytes;
}

void Keeping::Write() {
  const std::string restorer = RestorerPathFor(target_folder_);
  if (!fresh_ && plan_.Empty() && os_.FileExists(restorer)) {
    log_("Backup: the originals kept before the first installation stay as they are");
    // The entry is written again, so that it names this installer's product and version.
    try {
      uninstall::Register(os_, target_folder_, restorer, unpacked_size_);
    } catch (const Exception& error) {
      throw Exception(
          messages::Format(messages::kCannotKeepOriginals, {backup_folder_, error.Message()}));
    }
    return;
  }
  written_ = true;
  before_ = record_;
  try {
    for (std::string at = backup_folder_; !at.empty() && !IsFolder(os_, at);
         at = base::ParentOf(at)) {
      created_folders_.insert(created_folders_.begin(), at);
    }
    if (!os_.CreateFolderWithParents(backup_folder_)) {
      throw Exception(messages::Format(messages::kUnableToCreateFile, {backup_folder_}));
    }
    if (fresh_) {
      const std::string note = backup_folder_ + "\\" + kBackupNoteName;
      platform::CreateFileResult created = os_.CreateOrReplaceFile(note);
      // With a byte-order mark, so that every Notepad reads it as UTF-8.
      const std::string text = "\xEF\xBB\xBF" + std::string(messages::kBackupNote);
      if (!created.file) {
        throw Exception(messages::Format(messages::kCannotWriteRecord, {note, created.error_text}));
      }
      if (created.file->Write(text.data(), text.size()) != text.size()) {
        throw Exception(messages::Format(messages::kCannotWriteRecord,
                                         {note, std::string(messages::kStreamWriteError)}));
      }
    }
    // The record says what this installation is about to keep before any copy exists, so
    // that a run stopped in between leaves nothing unaccounted for.
    record_.pending = plan_;
    SaveRecord(os_, backup_folder_, record_);
    for (const std::string& relative : plan_.kept) {
      const std::string original = target_folder_ + relative;
      const std::string copy = CopyPath(backup_folder_, relative);
      os_.CreateFolderWithParents(base::ParentOf(copy));
      copies_.push_back(relative);
      // A second name of a file that a program holds could not go again while it is held
      // (and the installation will stop at that file), so such a file is copied too.
      std::string why;
      if ((!os_.IsReplaceable(original) || !os_.CreateHardLink(copy, original)) &&
          !AtomicFile::CopyWhole(os_, original, copy, why)) {
        throw Exception(messages::Format(messages::kCannotCopy, {original, why}));
      }
    }
    // The way back, which works after the downloaded installer is gone: a copy of this
    // program in the backup folder, and an entry in Windows' list of installed programs.
    if (!os_.FileExists(restorer)) {
      std::string why;
      restorer_written_ = true;
      AtomicFile file(os_, restorer);
      if (!os_.WriteRestorer(file.partial(), why) || !file.Commit(why)) {
        throw Exception(messages::Format(messages::kCannotWriteRestorer, {restorer, why}));
      }
    }
    entry_was_there_ = uninstall::IsRegistered(os_, target_folder_);
    uninstall::Register(os_, target_folder_, restorer, unpacked_size_);
    log_("Uninstall entry: HKEY_CURRENT_USER\\" + uninstall::EntryKeyFor(target_folder_));
    LogPlan(log_, target_folder_, plan_);
    record_.done.Append(plan_);
    record_.pending = {};
    SaveRecord(os_, backup_folder_, record_);
    log_("Backup: written to " + backup_folder_);
  } catch (const Exception& error) {
    record_ = before_;
    Undo();
    written_ = false;
    throw Exception(
        messages::Format(messages::kCannotKeepOriginals, {backup_folder_, error.Message()}));
  }
}

void Keeping::Undo() {
  if (restorer_written_) DeleteRestorer(os_, target_folder_);
  if (!entry_was_there_) {
    try {
      uninstall::Unregister(os_, target_folder_);
    } catch (const Exception&) {
      // An entry that stays points at a restorer that finds no backup and says so.
    }
  }
  for (const std::string& relative : copies_) {
    const std::string copy = CopyPath(backup_folder_, relative);
    if (os_.FileExists(copy)) DeleteSecondName(os_, copy, target_folder_ + relative);
  }
  if (!fresh_) {
    try {
      SaveRecord(os_, backup_folder_, before_);
    } catch (const Exception&) {
      // The plan stays in the record, pending or done; with its copies gone, the next run
      // drops it or finds nothing to put back for it.
    }
    RemoveEmptyFolders(os_, CopyFolders(backup_folder_, copies_));
    return;
  }
  os_.DeleteFile(RecordPathFor(backup_folder_));
  RemoveBackupShell(os_, backup_folder_, CopyFolders(backup_folder_, copies_));
  for (auto it = created_folders_.rbegin(); it != created_folders_.rend(); ++it) {
    os_.RemoveFolder(*it);
  }
}

// ---- restoring -----------------------------------------------------------------------------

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
