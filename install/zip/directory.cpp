/*
 * Finds a ZIP archive's central directory from the end of the file and reads its headers one at a
 * time. The Directory constructor locates the end record, lets a zip64 record replace its numbers,
 * checks them against the limits and seeks to the first header. Next then reads on from where the
 * source stands, without seeking, so nothing may move the source between calls. IsFolderMember
 * works on the attributes that ReadCentralHeader has prepared by host system.
 */
#include "install/zip/directory.h"

#include <array>
#include <utility>

#include "base/errors.h"
#include "base/messages.h"
#include "base/path_chars.h"
#include "install/zip/format.h"
#include "install/zip/names.h"

namespace install::zip {
namespace {

struct DirectoryLocation {
  uint64_t entries = 0;
  uint64_t offset = 0;
};

// The end record's position: the last 22 bytes when it stands there, else the last
// signature within the reach of the longest comment, searched backwards in small pieces.
std::optional<uint64_t> FindEndRecord(Source& source) {
  uint64_t size = source.size();
  if (size < kEndRecordSize) return std::nullopt;
  uint64_t last = size - kEndRecordSize;
  uint8_t record[4];
  source.Seek(last);
  source.Read(record, sizeof record);
  if (GetLittleEndian32(record) == kEndRecordSignature) return last;

  uint64_t lowest = last > kMaxCommentSize ? last - kMaxCommentSize : 0;
  std::array<uint8_t, 4096> piece;
  // With last = 5000 and lowest = 0, the first piece is [908, 5004) and the next [0, 911).
  uint64_t end = last + 4;  // the search covers signatures starting in [lowest, last]
  for (;;) {
    uint64_t begin = end - lowest > piece.size() ? end - piece.size() : lowest;
    size_t length = static_cast<size_t>(end - begin);
    source.Seek(begin);
    source.Read(piece.data(), length);
    // Runs backwards, so the match nearest the end of the file wins. The piece holds at least 4
    // bytes: another round follows only when begin is above lowest, which makes the new end at
    // least lowest + 4.
    for (size_t i = length - 4 + 1; i-- > 0;) {
      if (GetLittleEndian32(piece.data() + i) == kEndRecordSignature) return begin + i;
    }
    if (begin == lowest) return std::nullopt;
    end = begin + 3;  // a signature may straddle two pieces
  }
}

DirectoryLocation LocateDirectory(Source& source, const std::string& archive_path) {
  std::optional<uint64_t> end_position = FindEndRecord(source);
  if (!end_position) {
    throw Exception(messages::Format(messages::kCorruptZipFile, {archive_path}));
  }
  uint8_t end[kEndRecordSize];
  source.Seek(*end_position);
  source.Read(end, sizeof end);

  uint64_t entries_this_disk = GetLittleEndian16(end + kEndEntriesThisDisk);
  DirectoryLocation location{GetLittleEndian16(end + kEndEntriesTotal),
                             GetLittleEndian32(end + kEndDirectoryOffset)};

  // The zip64 locator stands directly before the end record. Its signature alone decides whether
  // the zip64 record is read, and that record's three numbers then replace the ones taken above.
  if (*end_position >= kZip64LocatorSize) {
    uint8_t locator[kZip64LocatorSize];
    source.Seek(*end_position - kZip64LocatorSize);
    source.Read(locator, sizeof locator);
    if (GetLittleEndian32(locator) == kZip64LocatorSignature) {
      uint64_t record_offset = GetLittleEndian64(locator + kLocatorEndRecordOffset);
      if (record_offset > kMaxOffset) {
        throw Exception(messages::Format(messages::kOffsetTooLarge, {record_offset, kMaxOffset}));
      }
      uint8_t record[kZip64EndRecordSize];
      source.Seek(record_offset);
      source.Read(record, sizeof record);
      if (GetLittleEndian32(record) != kZip64EndRecordSignature) {
        throw Exception(messages::Format(messages::kCorruptZipFile, {archive_path}));
      }
      entries_this_disk = GetLittleEndian64(record + kZip64EntriesThisDisk);
      location.entries = GetLittleEndian64(record + kZip64EntriesTotal);
      location.offset = GetLittleEndian64(record + kZip64DirectoryOffset);
    }
  }

  // Compared after the zip64 step, so that both counts come from the same record. A difference
  // means that part of the directory is on another disk.
  if (entries_this_disk != location.entries) {
    throw Exception(std::string(messages::kMultiDiskUnsupported));
  }
  if (location.entries > kMaxEntries) {
    throw Exception(messages::Format(messages::kTooManyEntries, {location.entries, kMaxEntries}));
  }
  if (location.offset > kMaxOffset) {
    throw Exception(messages::Format(messages::kOffsetTooLarge, {location.offset, kMaxOffset}));
  }
  return location;
}

// Reads the extra fields that follow a central header's name and takes the zip64 values
// for the fields the header marks as 0xFFFFFFFF; other fields are skipped.
void ReadExtraFields(Source& source, size_t length, Entry& entry) {
  while (length >= kExtraHeaderSize) {
    uint8_t header[kExtraHeaderSize];
    source.Read(header, sizeof header);
    length -= kExtraHeaderSize;
    uint16_t id = GetLittleEndian16(header);
    // Cut to what is left of the extra area, so that a field declaring too much does not eat into
    // the comment or the next header: with 10 bytes in all and a declared size of 8, the 4-byte
    // header leaves 6, and field_size is 6.
    size_t field_size = std::min<size_t>(GetLittleEndian16(header + 2), length);
    length -= field_size;
    if (id != kZip64ExtraId) {
      source.Skip(field_size);
      continue;
    }
    uint8_t values[24];
    size_t taken = std::min(field_size, sizeof values);
    source.Read(values, taken);
    source.Skip(field_size - taken);
    // The zip64 values are packed in a fixed order, only for fields marked 0xFFFFFFFF. If just the
    // offset is marked, both sizes leave `at` at 0 and the offset comes from bytes 0 to 7. A value
    // cut short leaves its field unchanged.
    size_t at = 0;
    auto take = [&](uint64_t& field) {
      if (field != 0xFFFFFFFF || at + 8 > taken) return;
      field = GetLittleEndian64(values + at);
      at += 8;
    };
    take(entry.uncompressed_size);
    take(entry.compressed_size);
    take(entry.local_header_offset);
  }
  source.Skip(length);
}

Entry ReadCentralHeader(Source& source, const std::string& archive_path) {
  uint8_t header[kCentralHeaderSize];
  source.Read(header, sizeof header);
  if (GetLittleEndian32(header) != kCentralHeaderSignature) {
    throw Exception(messages::Format(messages::kCorruptZipFile, {archive_path}));
  }
  Entry entry;
  entry.flags = GetLittleEndian16(header + kCentralFlags);
  entry.method = GetLittleEndian16(header + kCentralMethod);
  entry.host = static_cast<uint8_t>(GetLittleEndian16(header + kCentralVersionMadeBy) >> 8);
  uint32_t attributes = GetLittleEndian32(header + kCentralExternalAttributes);
  entry.stored_attributes = attributes;
  // Unix hosts keep the file mode in the upper 16 bits: 0x41ED0010 gives 0x41ED, a directory with
  // mode 755. The shift drops the low byte, so IsFolderMember looks for the MS-DOS bit in
  // stored_attributes.
  entry.external_attributes = entry.host == kHostUnix ? attributes >> 16 : attributes;
  entry.dos_time = GetLittleEndian16(header + kCentralTime);
  entry.dos_date = GetLittleEndian16(header + kCentralDate);
  entry.crc32 = GetLittleEndian32(header + kCentralCrc);
  entry.compressed_size = GetLittleEndian32(header + kCentralCompressedSize);
  entry.uncompressed_size = GetLittleEndian32(header + kCentralUncompressedSize);
  entry.local_header_offset = GetLittleEndian32(header + kCentralLocalHeaderOffset);

  std::string raw_name(GetLittleEndian16(header + kCentralNameLength), '\0');
  source.Read(raw_name.data(), raw_name.size());
  entry.name = DecodeName(std::move(raw_name), entry.flags);
  // Name, extra fields and comment must be consumed to the last byte, in this order, because the
  // next central header starts right after them.
  ReadExtraFields(source, GetLittleEndian16(header + kCentralExtraLength), entry);
  source.Skip(GetLittleEndian16(header + kCentralCommentLength));

  // Tested only now because the extra fields may have replaced the 32-bit offset with a 64-bit
  // one.
  if (entry.local_header_offset > kMaxOffset) {
    throw Exception(
        messages::Format(messages::kOffsetTooLarge, {entry.local_header_offset, kMaxOffset}));
  }
  return entry;
}

}  // namespace

// MS-DOS attributes or a Unix file type decide; a Unix mode without a file type decides
// nothing, and the trailing separator (or the MS-DOS directory bit that Unix archivers keep
// in the low byte) tells instead.
bool IsFolderMember(const std::string& name, const Entry& entry) {
  // Non-zero MS-DOS attributes outrank the name: "maps/" with attributes 0x20 is no folder. Zero
  // attributes leave the decision to the name.
  if (entry.external_attributes != 0 && entry.host == kHostMsDos) {
    return (entry.external_attributes & kDosDirectoryAttribute) != 0;
  }
  if (entry.external_attributes != 0 && entry.host == kHostUnix &&
      (entry.external_attributes & kUnixFileTypeMask) != 0) {
    return (entry.external_attributes & kUnixFileTypeMask) == kUnixDirectoryType;
  }
  if (!name.empty() && base::IsPathSeparator(name.back())) return true;
  return entry.host == kHostUnix && (entry.stored_attributes & kDosDirectoryAttribute) != 0;
}

Directory::Directory(Source& source, const std::string& archive_path)
    : source_(source), archive_path_(archive_path) {
  DirectoryLocation location = LocateDirectory(source, archive_path);
  left_ = location.entries;
  source_.Seek(location.offset);
}

std::optional<Entry> Directory::Next() {
  if (left_ == 0) return std::nullopt;
  // Counted before the read, so an entry whose header throws is used up as well.
  --left_;
  return ReadCentralHeader(source_, archive_path_);
}

}  // namespace install::zip
