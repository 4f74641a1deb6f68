// Our own ZIP archive reader over zlib's raw inflate: reads the central directory of a
// single-disk archive (zip64 included) and extracts its members below an output folder.
//
// The archive is never loaded into memory: the directory is read one header at a time
// through a 16 KiB buffer, and each member streams through a second 16 KiB buffer into a
// ring of four 256 KiB blocks, so memory does not grow with the size of a member, the number
// of members or the length of their names. While one thread reads and inflates into the
// ring, the caller's thread checks the CRC-32 and writes each block in one request.
//
// The reader is built in layers: zip_format.h (records and offsets), zip_input.h (reading
// at offsets through a fixed buffer), zip_names.h (names and path safety), zip_directory.h
// (the directory), and this file (extraction).
//
// Every failure raises Exception with a message from base/messages.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "install/zip/directory.h"
#include "install/zip/names.h"
#include "platform/os_services.h"

namespace install::zip {

// Bytes written so far, and the total to write.
using Progress = std::function<void(uint64_t done, uint64_t total)>;

// An extraction that puts its files in place only once all of them are written: the reader
// writes each member's file under the name the staging gives it, and says so when the file
// is whole, on its way to the disk (File::WriteOut) and has its time and attributes. The
// staging flushes the files before it puts them in place. Its calls come on the thread that
// called ExtractAll.
class Staging {
 public:
  virtual ~Staging() = default;
  // The file to write for the member whose output file is `output_path`.
  virtual std::string StagedPathFor(const std::string& output_path) = 0;
  // Told before the reader creates `folder` with its missing parents (it may exist).
  virtual void CreatingFolder(const std::string& folder) = 0;
  // The member for `output_path` is whole at `staged_path`.
  virtual void Staged(const std::string& output_path, const std::string& staged_path) = 0;
};

struct ExtractOptions {
  // Told after every write how many bytes of member data are written so far, and how many
  // all members hold (their uncompressed sizes).
  Progress progress;
  // When set, member files are written where it says (folders are created as they are).
  Staging* staging = nullptr;
  // When set, the archive's directory as List gave it: the members are extracted in its
  // order and the directory is not read again (nor for the progress total).
  const std::vector<Entry>* entries = nullptr;
};

class ZipReader {
 public:
  // Takes the archive's path and the folder members are written below; opens nothing yet.
  ZipReader(platform::OsServices& os, std::string archive_path, std::string target_folder);
  // An archive that lies in memory (a payload where the resource lies); `shown_name` names it
  // in messages, and members are extracted below `target_folder`. The bytes must outlive the
  // reader.
  ZipReader(platform::OsServices& os, std::span<const uint8_t> archive, std::string shown_name,
            std::string target_folder = {});
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // Opens the archive, reads its directory, hands each entry to `visit` in directory order
  // and closes it again. Raises the open, read and corrupt-archive messages (and whatever
  // `visit` raises).
  void List(const std::function<void(const Entry&)>& visit);
  // The same, collecting the entries.
  std::vector<Entry> List();

  // Opens the archive, reads its directory afresh and extracts every member in directory
  // order, then closes the archive, also when a member fails. The archive is read on a
  // thread of its own; files, folders, the staging and `progress` are dealt with on the
  // calling thread. Raises Exception with the system's text when no thread can be started. Members
  // before a failing one stay complete, with their timestamps and attributes; the failing one stays
  // as far as it was written (under its staged name, when staging); later ones are not written.
  void ExtractAll(const ExtractOptions& options = {});

  // The data of one member (an entry of List), checked against its CRC-32, in memory. Raises
  // the reader's messages; a member larger than `limit` bytes raises the write message.
  std::vector<uint8_t> ReadMember(const Entry& entry, size_t limit = 16 << 20);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace install::zip
