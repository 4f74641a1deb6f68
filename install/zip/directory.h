// The central directory: the end record found (zip64 followed), the counts and offsets
// checked against the reader's limits, and the entries read one header at a time, so memory
// does not grow with the number of members or the length of their names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "install/zip/input.h"

namespace install::zip {

// What the directory records for one member.
struct Entry {
  std::string name;  // UTF-8 (names without the UTF-8 flag are read as code page 437)
  uint16_t flags = 0;
  uint16_t method = 0;
  uint8_t host = 0;
  // The upper 16 bits of the stored attributes when the host is Unix (its mode), else all 32.
  uint32_t external_attributes = 0;
  // All 32 bits as stored (a Unix archiver keeps MS-DOS attributes in the low byte).
  uint32_t stored_attributes = 0;
  uint16_t dos_date = 0, dos_time = 0;
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0, uncompressed_size = 0;
  uint64_t local_header_offset = 0;
};

// Whether the member named `name` (the local header's name) is a folder: MS-DOS attributes
// or a Unix file type decide when the entry carries them, else a trailing separator.
bool IsFolderMember(const std::string& name, const Entry& entry);

// The entries of the archive that `source` reads, in directory order.
class Directory {
 public:
  // Finds the directory and checks its counts and offsets. Raises the corrupt-archive,
  // multi-disk, entry-count, offset and read messages (`archive_path` names the archive).
  Directory(Source& source, const std::string& archive_path);

  // The next entry; nullopt after the last. Raises the corrupt-archive message for a header
  // of the wrong signature, the offset message, and the read message.
  std::optional<Entry> Next();

 private:
  Source& source_;
  const std::string& archive_path_;
  uint64_t left_ = 0;
};

}  // namespace install::zip
