#include "install/member_transaction.h"

#include <algorithm>

#include "base/folder_text.h"
#include "base/ascii.h"
#include "base/errors.h"
#include "base/messages.h"

namespace install {
namespace {

constexpr char kStagedSuffix[] = ".instalace-new";
constexpr char kAsideSuffix[] = ".instalace-old";

bool IsFolder(platform::OsServices& os, const std::string& path) {
  const auto attributes = os.GetFileAttributes(path);
  return attributes && (*attributes & platform::kAttributeDirectory);
}

// Gives `path` its second name: a hard link where the file system has them, else a copy.
bool MakeAside(platform::OsServices& os, const std::string& path) {
  const std::string aside = AsideNameFor(path);
  if (os.FileExists(aside)) DeleteFileEvenReadOnly(os, aside);
  if (os.CreateHardLink(aside, path)) return true;
  std::string ignored;
  return os.CopyFile(path, aside, ignored);
}

}  // namespace

void DeleteSecondName(platform::OsServices& os, const std::string& link, const std::string& other) {
  if (os.DeleteFile(link)) return;
  const auto attributes = os.GetFileAttributes(link);
  if (!attributes || !os.SetFileAttributes(link, platform::kAttributeNormal)) return;
  os.DeleteFile(link);
  if (os.FileExists(other)) os.SetFileAttributes(other, *attributes);
}

bool DeleteFileEvenReadOnly(platform::OsServices& os, const std::string& path) {
  if (os.DeleteFile(path)) return true;
  return os.SetFileAttributes(path, platform::kAttributeNormal) && os.DeleteFile(path);
}

std::string StagedNameFor(const std::string& path) {
  return path + kStagedSuffix;
}

std::string AsideNameFor(const std::string& path) {
  return path + kAsideSuffix;
}

void CleanUpStoppedRun(platform::OsServices& os, const std::string& path) {
  const std::string staged = StagedNameFor(path);
  if (os.FileExists(staged)) DeleteFileEvenReadOnly(os, staged);
  const std::string aside = AsideNameFor(path);
  if (!os.FileExists(aside)) return;
  std::string ignored;
  if (os.FileExists(path) || !os.RenameReplacing(aside, path, ignored)) {
    DeleteFileEvenReadOnly(os, aside);
  }
}

MemberTransaction::~MemberTransaction() {
  if (!finished_) Undo();
}

std::string MemberTransaction::StagedPathFor(const std::string& output_path) {
  std::string staged = StagedNameFor(output_path);
  staged_.push_back(staged);
  return staged;
}

void MemberTransaction::CreatingFolder(const std::string& folder) {
  std::vector<std::string> missing;
  std::string at = folder;
  while (!at.empty() && (at.back() == '\\' || at.back() == '/')) at.pop_back();
  for (; !at.empty() && !IsFolder(os_, at); at = base::ParentOf(at)) missing.push_back(at);
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (std::find(created_folders_.begin(), created_folders_.end(), *it) == created_folders_.end())
      created_folders_.push_back(*it);
  }
}

void MemberTransaction::Staged(const std::string& output_path, const std::string& staged_path) {
  // A member named twice (Windows does not tell letter case apart in names): the later one
  // wrote over the same staged file, and is put in place once.
  if (2 * (members_.size() + 1) > index_.size()) {
    index_.assign(std::max<size_t>(64, index_.size() * 2), 0);
    for (size_t i = 0; i < members_.size(); ++i) index_[Slot(members_[i].path)] = i + 1;
  }
  const size_t slot = Slot(output_path);
  if (index_[slot] != 0) return;
  index_[slot] = members_.size() + 1;
  members_.push_back({output_path, staged_path});
}

size_t MemberTransaction::Slot(const std::string& path) const {
  uint32_t hash = 2166136261u;  // FNV-1a over the path in lower case
  for (const char c : path) hash = (hash ^ static_cast<uint8_t>(base::AsciiLower(c))) * 16777619u;
  const size_t mask = index_.size() - 1;
  size_t slot = hash & mask;
  while (index_[slot] != 0 &&
         !base::EqualsIgnoringAsciiCase(members_[index_[slot] - 1].path, path)) {
    slot = (slot + 1) & mask;
  }
  return slot;
}

std::vector<std::string> MemberTransaction::Members() const {
  std::vector<std::string> paths;
  for (const Member& member : members_) paths.push_back(member.path);
  return paths;
}

void MemberTransaction::PutInPlace() {
  FlushStaged();
  for (Member& member : members_) {
    std::string reason;
    if (os_.FileExists(member.path)) {
      // A file that cannot be replaced gets no second name, which could not go again
      // either while the file is held.
      member.has_aside = os_.IsReplaceable(member.path) && MakeAside(os_, member.path);
      if (!member.has_aside) {
        Undo();
        throw Exception(messages::Format(messages::kUnableToCreateFile, {member.path}));
      }
    }
    if (!os_.RenameReplacing(member.staged, member.path, reason)) {
      Undo();
      throw Exception(messages::Format(messages::kUnableToCreateFile, {member.path}));
    }
    member.placed = true;
  }
}

void MemberTransaction::FlushStaged() {
  // One pass over all of them: the system flushes several at a time, where one flush per
  // file as it is written would wait for the disk every time.
  std::vector<std::string> staged;
  for (const Member& member : members_) staged.push_back(member.staged);
  if (const auto failed = os_.FlushFiles(staged)) {
    Undo();
    throw Exception(messages::Format(messages::kStreamWriteErrorIn, {members_[*failed].path}));
  }
}

void MemberTransaction::Finish() {
  finished_ = true;
  std::vector<std::string> folders;
  for (const Member& member : members_) {
    if (member.has_aside) DeleteFileEvenReadOnly(os_, AsideNameFor(member.path));
    const std::string folder = base::ParentOf(member.path);
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
      folders.push_back(folder);
    }
  }
  // The new names on the disk, once for each folder (where the system needs it).
  for (const std::string& folder : folders) os_.FlushFile(folder);
}

void MemberTransaction::Undo() {
  finished_ = true;
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    const std::string aside = AsideNameFor(it->path);
    std::string ignored;
    if (it->placed) {
      if (it->has_aside) {
        os_.RenameReplacing(aside, it->path, ignored);
      } else {
        DeleteFileEvenReadOnly(os_, it->path);
      }
    } else if (it->has_aside) {
      DeleteSecondName(os_, aside, it->path);
    }
  }
  // Also the file of a member that failed while it was written.
  for (const std::string& staged : staged_) {
    if (os_.FileExists(staged)) DeleteFileEvenReadOnly(os_, staged);
  }
  for (auto it = created_folders_.rbegin(); it != created_folders_.rend(); ++it) {
    os_.RemoveFolder(*it);
  }
}

}  // namespace install
