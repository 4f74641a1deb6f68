// Writing a file whole before it takes its name.
//
// A file that replaces another (a member, a kept copy, the record, the restorer) is written
// under a partial name of its own in the same folder, handed to the disk, then renamed over
// its final name in one step: whoever looks at the final name sees the old file or the
// whole new one. Flushing is a step of its own, so that a caller with many files can write
// them all, flush them in one pass, and only then rename the first.
//
// Partial names and second names are short names of their own ("~instalace-<8 hex>.new",
// ".old"), made from the file's name alone: they fit beside any name Windows allows, and a
// later run finds what a stopped one left by making the same name again.
#pragma once

#include <string>

#include "platform/os_services.h"

namespace install {

// The name `path` is written under before it is renamed into place.
std::string PartialNameFor(const std::string& path);
// The second name the old file at `path` keeps while a run replaces it (a hard link, else a
// copy), until the run ends.
std::string SecondNameFor(const std::string& path);
// The same two names as earlier versions made them (the name with ".instalace-new" or
// ".instalace-old" appended), so that what their stopped runs left is tidied too.
std::string EarlierPartialNameFor(const std::string& path);
std::string EarlierSecondNameFor(const std::string& path);

// "Stream write error: "<file>"", with the system's words for why after it when it gave
// them ("...: There is not enough space on the disk.").
std::string StreamWriteErrorFor(const std::string& file, const std::string& reason);

// Deletes a file, also a read-only one (it is ours to remove). False when it stays.
bool DeleteFileEvenReadOnly(platform::OsServices& os, const std::string& path);

// One file written under its partial name and renamed into place. The destructor deletes
// the partial file unless it was put in place or handed over (Release).
class AtomicFile {
 public:
  AtomicFile(platform::OsServices& os, std::string path);
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  AtomicFile& operator=(AtomicFile&&) = delete;
  ~AtomicFile();

  const std::string& path() const { return path_; }
  const std::string& partial() const { return partial_; }

  // Creates the partial file, replacing one that a stopped run left, for the caller to
  // write. On failure `file` is null and `error_text` holds the system's message.
  platform::CreateFileResult Create();
  // Hands the partial file's data to the disk (the caller has closed it, or flushes its
  // handle itself). False when that fails.
  bool Flush();
  // Renames the partial file over `path`, replacing a file there in one step. False, with
  // the system's message, when that fails (the partial file stays until the destructor).
  bool PutInPlace(std::string& error_text);
  // Flush, then PutInPlace: for a file the caller has written (and closed) at partial().
  bool Commit(std::string& error_text);
  // The partial file is no longer this object's to delete.
  void Release() { owned_ = false; }

  // Create, write `bytes` whole, flush and put in place. Raises "Unable to write "<path>":
  // <why>", after removing the partial file.
  static void WriteWhole(platform::OsServices& os, const std::string& path,
                         const std::string& bytes);
  // Copies `from` to `path`: a copy whole under the partial name, then renamed into place.
  // False with the system's message; `path` is then as it was and no partial file stays.
  static bool CopyWhole(platform::OsServices& os, const std::string& from, const std::string& path,
                        std::string& error_text);

 private:
  platform::OsServices& os_;
  std::string path_, partial_;
  bool owned_ = true;
};

}  // namespace install
