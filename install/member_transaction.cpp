#include "install/member_transaction.h"

#include <algorithm>

#include "base/folder_text.h"
#include "base/ascii.h"
#include "base/errors.h"
#include "base/messages.h"
#include "base/text.h"

namespace install {
namespace {

// Gives `path` its second name: a hard link where the file system has them, else a copy,
// whole under its partial name before it takes the second name. False with the system's
// reason when neither can be made (a full disk); no part of a copy stays then.
bool MakeSecondName(platform::OsServices& os, const std::string& path, std::string& why) {
  const std::string second = SecondNameFor(path);
  if (os.FileExists(second)) DeleteFileEvenReadOnly(os, second);
  if (os.CreateHardLink(second, path)) return true;
  return AtomicFile::CopyWhole(os, path, second, why);
}

// What a stopped run left beside `path` under one pair of names.
void CleanUpNames(platform::OsServices& os, const std::string& path, const std::string& staged,
                  const std::string& second) {
  if (os.FileExists(staged)) DeleteFileEvenReadOnly(os, staged);
  if (!os.FileExists(second)) return;
  std::string ignored;
  if (os.FileExists(path) || !os.RenameReplacing(second, path, ignored)) {
    DeleteFileEvenReadOnly(os, second);
  }
}

// Whether the folder of `existing`, a file of ours, tells names apart by letter case only.
bool CaseSensitiveAt(platform::OsServices& os, const std::string& existing) {
  const size_t slash = existing.find_last_of("\\/");
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  return !os.FileExists(existing.substr(0, start) + base::AsciiUpper(existing.substr(start)));
}

}  // namespace

void DeleteSecondName(platform::OsServices& os, const std::string& link, const std::string& other) {
  if (os.DeleteFile(link)) return;
  const auto attributes = os.GetFileAttributes(link);
  if (!attributes || !os.SetFileAttributes(link, platform::kAttributeNormal)) return;
  os.DeleteFile(link);
  if (os.FileExists(other)) os.SetFileAttributes(other, *attributes);
}

void CleanUpStoppedRun(platform::OsServices& os, const std::string& path) {
  CleanUpNames(os, path, PartialNameFor(path), SecondNameFor(path));
  CleanUpNames(os, path, EarlierPartialNameFor(path), EarlierSecondNameFor(path));
}

std::string CannotReplaceMessage(platform::OsServices& os, const std::string& path,
                                 const std::string& folder) {
  const std::string unable = messages::Format(messages::kUnableToCreateFile, {path});
  const auto attributes = os.GetFileAttributes(path);
  if (!attributes || (*attributes & (platform::kAttributeReadOnly | platform::kAttributeDirectory)))
    return unable;
  const std::vector<platform::FileHolder> holders = os.ProgramsHolding(path, folder);
  if (holders.empty()) return messages::Format(messages::kFileInUse, {unable});
  std::string named;
  for (const platform::FileHolder& holder : holders) {
    if (!named.empty()) named += ", ";
    named += messages::Format(messages::kHolder, {holder.program, int64_t{holder.process_id}});
  }
  return messages::Format(messages::kFileInUseBy, {unable, named});
}

MemberTransaction::~MemberTransaction() {
  if (!finished_) Undo();
}

std::string MemberTransaction::StagedPathFor(const std::string& output_path) {
  std::string staged = PartialNameFor(output_path);
  // Two names of one folder with the same short name (one in some four billion pairs):
  // refused, since one staged file cannot stand for two members.
  const auto partial_hash = [this](size_t i) { return base::Fnv1a32(files_[i].partial()); };
  GrowIndex(staged_index_, files_.size(), partial_hash);
  const size_t slot = Probe(staged_index_, base::Fnv1a32(staged),
                            [&](size_t i) { return files_[i].partial() == staged; });
  if (staged_index_[slot] == 0) {
    staged_index_[slot] = files_.size() + 1;
  } else if (files_[staged_index_[slot] - 1].path() != output_path) {
    throw Exception(messages::Format(messages::kUnableToCreateFile, {output_path}));
  }
  files_.emplace_back(os_, output_path);
  return staged;
}

void MemberTransaction::CreatingFolder(const std::string& folder) {
  std::vector<std::string> missing;
  std::string at = folder;
  while (!at.empty() && (at.back() == '\\' || at.back() == '/')) at.pop_back();
  for (; !at.empty() && !platform::IsFolder(os_, at); at = base::ParentOf(at))
    missing.push_back(at);
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (std::find(created_folders_.begin(), created_folders_.end(), *it) == created_folders_.end())
      created_folders_.push_back(*it);
  }
}

void MemberTransaction::Staged(const std::string& output_path, const std::string& staged_path) {
  // The staged file StagedPathFor handed out last is this member's.
  const size_t file = files_.size() - 1;
  GrowIndex(index_, members_.size(), [this](size_t i) { return CaseFoldedHash(members_[i].path); });
  // The members whose names differ from this one at most in letter case lie on its probe
  // sequence, up to the first free slot.
  const size_t slot = Probe(index_, CaseFoldedHash(output_path), [&](size_t i) {
    Member& member = members_[i];
    if (!base::EqualsIgnoringAsciiCase(member.path, output_path)) return false;
    // A member named twice wrote over the same staged file, and is put in place once.
    if (member.path == output_path) return true;
    // Names that differ only in letter case: one file where the file system does not tell
    // them apart (Windows), so the later member's content takes the earlier one's place, as
    // it would by writing over it; two files where it does.
    if (CaseSensitiveAt(os_, staged_path)) return false;
    member.file = file;
    return true;
  });
  if (index_[slot] != 0) return;
  index_[slot] = members_.size() + 1;
  members_.push_back({output_path, file});
}

uint32_t MemberTransaction::CaseFoldedHash(const std::string& path) {
  return base::Fnv1a32(base::AsciiLower(path));
}

template <typename Matches>
size_t MemberTransaction::Probe(const std::vector<size_t>& table, uint32_t hash,
                                Matches&& matches) {
  const size_t mask = table.size() - 1;
  size_t slot = hash & mask;
  while (table[slot] != 0 && !matches(table[slot] - 1)) slot = (slot + 1) & mask;
  return slot;
}

template <typename HashOf>
void MemberTransaction::GrowIndex(std::vector<size_t>& table, size_t count, HashOf&& hash_of) {
  if (2 * (count + 1) <= table.size()) return;
  table.assign(std::max<size_t>(64, table.size() * 2), 0);
  for (size_t i = 0; i < count; ++i) {
    table[Probe(table, hash_of(i), [](size_t) { return false; })] = i + 1;
  }
}

std::vector<std::string> MemberTransaction::Members() const {
  std::vector<std::string> paths;
  for (const Member& member : members_) paths.push_back(member.path);
  return paths;
}

void MemberTransaction::PutInPlace() {
  FlushStaged();
  for (Member& member : members_) {
    std::string reason, failure;
    if (os_.FileExists(member.path)) {
      // A file that cannot be replaced gets no second name, which could not go again
      // either while the file is held.
      if (!os_.IsReplaceable(member.path)) {
        failure = CannotReplaceMessage(os_, member.path, base::ParentOf(member.path));
      } else if (!(member.has_second_name = MakeSecondName(os_, member.path, reason))) {
        failure = reason.empty() ? messages::Format(messages::kUnableToCreateFile, {member.path})
                                 : messages::Format(messages::kUnableToCreateFileWithReason,
                                                    {member.path, reason});
      }
    }
    if (failure.empty() && !files_[member.file].PutInPlace(reason)) {
      failure = messages::Format(messages::kUnableToCreateFile, {member.path});
    }
    if (!failure.empty()) {
      Undo();
      throw Exception(failure);
    }
    member.placed = true;
  }
}

void MemberTransaction::FlushStaged() {
  // One pass over all of them: the system flushes several at a time, where one flush per
  // file as it is written would wait for the disk every time.
  std::vector<std::string> staged;
  for (const Member& member : members_) staged.push_back(files_[member.file].partial());
  if (const auto failed = os_.FlushFiles(staged)) {
    Undo();
    throw Exception(StreamWriteErrorFor(members_[*failed].path, ""));
  }
}

void MemberTransaction::Finish() {
  finished_ = true;
  std::vector<std::string> folders;
  for (const Member& member : members_) {
    if (member.has_second_name) DeleteFileEvenReadOnly(os_, SecondNameFor(member.path));
    const std::string folder = base::ParentOf(member.path);
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
      folders.push_back(folder);
    }
  }
  // A staged file that a case-only twin took the place of goes.
  files_.clear();
  // The new names on the disk, once for each folder (where the system needs it).
  for (const std::string& folder : folders) os_.FlushFile(folder);
}

void MemberTransaction::Undo() {
  finished_ = true;
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    const std::string second = SecondNameFor(it->path);
    std::string ignored;
    if (it->placed) {
      if (it->has_second_name) {
        os_.RenameReplacing(second, it->path, ignored);
      } else {
        DeleteFileEvenReadOnly(os_, it->path);
      }
    } else if (it->has_second_name) {
      DeleteSecondName(os_, second, it->path);
    }
  }
  // Every staged file not put in place, also that of a member that failed while written.
  files_.clear();
  for (auto it = created_folders_.rbegin(); it != created_folders_.rend(); ++it) {
    os_.RemoveFolder(*it);
  }
}

}  // namespace install
