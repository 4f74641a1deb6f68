// Putting an archive's members in place all or nothing.
//
// Each member's file is first written whole beside its target, under a name of its own
// (StagedNameFor), with its time and attributes, and started on its way to the disk. Only
// when every member is staged are they flushed, all in one pass, and put in place, one
// rename each that replaces the old file in a single step: at any
// moment each target holds its old content or its new one, never a part. The file being
// replaced keeps a second name beside it (a hard link, else a copy) until the run ends, so
// that a failure part-way puts every file back as it was. Whatever the run created is
// removed again when it does not end.
#pragma once

#include <string>
#include <vector>

#include "install/zip/reader.h"
#include "platform/os_services.h"

namespace install {

// The name a member's file is written under before it is put in place.
std::string StagedNameFor(const std::string& path);
// The second name a replaced file keeps until the run that replaces it has ended.
std::string AsideNameFor(const std::string& path);

// Deletes `link`, a second name of a file (a hard link). A read-only file must lose that
// attribute before a name of it can go, and its names share attributes, so `other` (another
// name of the same file) gets them back when it exists.
void DeleteSecondName(platform::OsServices& os, const std::string& link, const std::string& other);

// Deletes a file, also a read-only one (it is ours to remove). False when it stays.
bool DeleteFileEvenReadOnly(platform::OsServices& os, const std::string& path);

// Removes what a stopped run left beside `path`: its staged file, and the second name of
// the file it replaced (put back when `path` itself is gone). Outcomes are not examined.
void CleanUpStoppedRun(platform::OsServices& os, const std::string& path);

class MemberTransaction : public zip::Staging {
 public:
  explicit MemberTransaction(platform::OsServices& os) : os_(os) {}
  MemberTransaction(const MemberTransaction&) = delete;
  MemberTransaction& operator=(const MemberTransaction&) = delete;
  // A run that did not reach Finish is undone: files put in place get their old content
  // back (or go, when there was none), staged files and second names go, and the folders
  // the run created go when they are empty.
  ~MemberTransaction() override;

  std::string StagedPathFor(const std::string& output_path) override;
  void CreatingFolder(const std::string& folder) override;
  void Staged(const std::string& output_path, const std::string& staged_path) override;

  // Notes the folders of `folder` that do not exist yet, so that an undone run removes them
  // (for a folder the caller creates itself).
  void WillCreateFolder(const std::string& folder) { CreatingFolder(folder); }

  // The output paths of the staged members, in the order they were staged, each once.
  std::vector<std::string> Members() const;

  // Flushes every staged member to the disk, then puts each in place. Raises "Stream write
  // error: "<path>"" for a member whose file cannot be flushed, and "Unable to create file
  // "<path>"" for a target that cannot be replaced (read-only, in use, a folder), after
  // undoing the run.
  void PutInPlace();

  // Ends the run: the replaced files' second names go, and nothing is undone any more.
  void Finish();

 private:
  struct Member {
    std::string path, staged;
    bool placed = false;
    bool has_aside = false;  // the old file keeps its second name
  };
  void FlushStaged();
  void Undo();
  // Where `path` is, or would go, in index_.
  size_t Slot(const std::string& path) const;

  platform::OsServices& os_;
  std::vector<Member> members_;
  // members_ by path without regard to ASCII case: a table of index + 1 (0 when free), at
  // most half full, so that a name is found as fast among 100,000 members as among eight.
  std::vector<size_t> index_;
  std::vector<std::string> staged_;           // every staged name handed out
  std::vector<std::string> created_folders_;  // shallowest first
  bool finished_ = false;
};

}  // namespace install
