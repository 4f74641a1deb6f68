// Our own ZIP archive reader over zlib's raw inflate: reads the central directory of a
// single-disk archive (zip64 included) and extracts its members below an output folder.
//
// The archive is never loaded into memory: the directory is read one header at a time
// through a 16 KiB buffer, and each member streams through a second 16 KiB buffer and one
// fixed inflate buffer, so memory does not grow with the size of a member, the number of
// members or the length of their names.
//
// Every failure raises Exception with a message from install/messages.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/os_services.h"

namespace zip {

// Host systems (the high byte of the version-made-by field) that the reader tells apart.
inline constexpr uint8_t kHostMsDos = 0;
inline constexpr uint8_t kHostUnix = 3;
inline constexpr uint8_t kHostOs2 = 6;
inline constexpr uint8_t kHostNtfs = 10;
inline constexpr uint8_t kHostVfat = 14;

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

// The output folder for a target folder: "\" appended unless it already ends in "\".
std::string OutputFolderFor(const std::string& target_folder);

// True when `name`, once "/" is turned into "\", would lead outside the folder it is
// appended to: a ".." component (also one that Windows would trim to ".."), a leading
// separator (which covers UNC and device paths), a drive-qualified name, a device name
// (CON, NUL, COM1, LPT¹ and the like, with or without an extension), or a NUL byte.
bool NameLeadsOutside(const std::string& name);

// True when `name` resolves to the folder it is appended to: nothing but separators and
// components that Windows reduces to nothing ("", ".", " ", ". ").
bool NameIsTargetItself(const std::string& name);

// The name as messages show it: "/" as the separator, a NUL byte as "\0".
std::string DisplayName(const std::string& name);

// The longest path, in UTF-16 units, that Windows takes in extended-length form.
inline constexpr size_t kMaxExtendedPathUnits = 32767;

class ZipReader {
 public:
  // Takes the archive's path and the folder members are written below; opens nothing yet.
  ZipReader(platform::OsServices& os, std::string archive_path, std::string target_folder);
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
  // order, then closes the archive, also when a member fails. Members before a failing one
  // stay complete, with their timestamps and attributes; the failing one stays as far as it
  // was written; later ones are not written.
  void ExtractAll();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zip
