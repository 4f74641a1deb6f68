#include "install/backup/backup.h"

#include <utility>

#include "base/errors.h"
#include "base/folder_text.h"
#include "base/messages.h"
#include "install/atomic_file.h"
#include "install/backup/folder.h"
#include "install/backup/plan.h"
#include "install/game_files.h"
#include "install/member_transaction.h"
#include "install/uninstall_entry.h"

namespace install::backup {

using platform::OsServices;
using platform::RegistryRoot;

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

std::vector<std::string> Keeping::KeptFiles() const {
  std::vector<std::string> files;
  for (const std::string& relative : plan_.kept) files.push_back(target_folder_ + relative);
  return files;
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
    for (std::string at = backup_folder_; !at.empty() && !platform::IsFolder(os_, at);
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

}  // namespace install::backup
