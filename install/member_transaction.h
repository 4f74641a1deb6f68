// Putting an archive's members in place all or nothing.
//
// Each member's file is first written whole beside its target, under its partial name
// (atomic_file.h), with its time and attributes, and started on its way to the disk. Only
// when every member is staged are they flushed, all in one pass, and put in place, one
// rename each that replaces the old file in a single step: at any
// moment each target holds its old content or its new one, never a part. The file being
// replaced keeps a second name beside it (a hard link, else a copy) until the run ends, so
// that a failure part-way puts every file back as it was. Whatever the run created is
// removed again when it does not end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "install/atomic_file.h"
#include "install/zip/reader.h"
#include "platform/os_services.h"

namespace install {

// Deletes `link`, a second name of a file (a hard link). A read-only file must lose that
// attribute before a name of it can go, and its names share attributes, so `other` (another
// name of the same file) gets them back when it exists.
void DeleteSecondName(platform::OsServices& os, const std::string& link, const std::string& other);

// Removes what a stopped run left beside `path`: its staged file, and the second name of
// the file it replaced (put back when `path` itself is gone), as this version and earlier
// ones named them. Outcomes are not examined.
void CleanUpStoppedRun(platform::OsServices& os, const std::string& path);

// Why the existing file `path` cannot be replaced, in the extraction's words: "Unable to
// create file "<path>"", and when a running program holds it, which one ("...: it is in use
// by nhl2009.exe (process 1234). Close it and try again."). `folder` is the game folder,
// whose programs are named where the system cannot tell who holds the file.
std::string CannotReplaceMessage(platform::OsServices& os, const std::string& path,
                                 const std::string& folder);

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

  // Flushes every staged member to the disk, in one pass, then puts each in place. Raises
  // "Stream write error: "<path>"" for a member whose file cannot be flushed, and "Unable to
  // create file "<path>"" for a target that cannot be replaced (read-only, in use, a folder;
  // CannotReplaceMessage), or whose second name cannot be made (with the system's reason: a
  // full disk), after undoing the run.
  void PutInPlace();

  // Ends the run: the replaced files' second names go, and nothing is undone any more.
  void Finish();

 private:
  struct Member {
    std::string path;
    size_t file = 0;  // its staged file, in files_
    bool placed = false;
    bool has_second_name = false;  // the old file keeps its second name
  };
  void FlushStaged();
  void Undo();
  static uint32_t CaseFoldedHash(const std::string& path);
  // Open addressing over a table of index + 1 (0 when free), kept at most half full so that
  // a name is found as fast among 100,000 members as among eight: the slot on the probe
  // sequence of `hash` whose entry `matches`, else the first free one.
  template <typename Matches>
  static size_t Probe(const std::vector<size_t>& table, uint32_t hash, Matches&& matches);
  // Makes room for one more of `count` entries, placed again by `hash_of(index)`.
  template <typename HashOf>
  static void GrowIndex(std::vector<size_t>& table, size_t count, HashOf&& hash_of);

  platform::OsServices& os_;
  std::vector<Member> members_;
  std::vector<size_t> index_;                 // members_ by path without regard to ASCII case
  std::vector<AtomicFile> files_;             // every staged file handed out; removed unless placed
  std::vector<size_t> staged_index_;          // files_ by partial name
  std::vector<std::string> created_folders_;  // shallowest first
  bool finished_ = false;
};

}  // namespace install
