#include "install/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <utility>

#include "install/crc32.h"
#include "install/dos_time.h"
#include "install/errors.h"
#include "install/messages.h"
#include "platform/long_path.h"
#include "platform/text.h"

namespace zip {
namespace {

// --- Record layouts (PKWARE APPNOTE) ---------------------------------------------------------

constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr uint32_t kCentralHeaderSignature = 0x02014B50;
constexpr uint32_t kEndRecordSignature = 0x06054B50;
constexpr uint32_t kZip64EndRecordSignature = 0x06064B50;
constexpr uint32_t kZip64LocatorSignature = 0x07064B50;

// End of central directory record.
constexpr size_t kEndRecordSize = 22;
constexpr size_t kEndEntriesThisDisk = 8;
constexpr size_t kEndEntriesTotal = 10;
constexpr size_t kEndDirectoryOffset = 16;
constexpr size_t kMaxCommentSize = 0xFFFF;

// Zip64 end of central directory locator, right before the end record.
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kLocatorEndRecordOffset = 8;

// Zip64 end of central directory record (fixed part).
constexpr size_t kZip64EndRecordSize = 56;
constexpr size_t kZip64EntriesThisDisk = 24;
constexpr size_t kZip64EntriesTotal = 32;
constexpr size_t kZip64DirectoryOffset = 48;

// Central directory file header.
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kCentralVersionMadeBy = 4;
constexpr size_t kCentralFlags = 8;
constexpr size_t kCentralMethod = 10;
constexpr size_t kCentralTime = 12;
constexpr size_t kCentralDate = 14;
constexpr size_t kCentralCrc = 16;
constexpr size_t kCentralCompressedSize = 20;
constexpr size_t kCentralUncompressedSize = 24;
constexpr size_t kCentralNameLength = 28;
constexpr size_t kCentralExtraLength = 30;
constexpr size_t kCentralCommentLength = 32;
constexpr size_t kCentralExternalAttributes = 38;
constexpr size_t kCentralLocalHeaderOffset = 42;

// Local file header.
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kLocalFlags = 6;
constexpr size_t kLocalMethod = 8;
constexpr size_t kLocalTime = 10;
constexpr size_t kLocalDate = 12;
constexpr size_t kLocalCrc = 14;
constexpr size_t kLocalNameLength = 26;
constexpr size_t kLocalExtraLength = 28;

// Extra fields.
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr size_t kExtraHeaderSize = 4;

constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagPatchData = 0x0020;
constexpr uint16_t kFlagUtf8Name = 0x0800;

constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflate = 8;

constexpr uint32_t kDosDirectoryAttribute = 0x10;
constexpr uint32_t kUnixFileTypeMask = 0xF000;
constexpr uint32_t kUnixDirectoryType = 0x4000;

constexpr uint64_t kMaxEntries = 2147483647;
constexpr uint64_t kMaxOffset = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// Reading goes through one buffer of this size; output is written in pieces of this size.
constexpr size_t kChunkSize = 16384;
// Inflate fills this much per call before it is written out in chunks.
constexpr size_t kInflateBufferSize = 256 * 1024;

uint16_t Get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t Get32(const uint8_t* p) {
  return Get16(p) | static_cast<uint32_t>(Get16(p + 2)) << 16;
}
uint64_t Get64(const uint8_t* p) {
  return Get32(p) | static_cast<uint64_t>(Get32(p + 4)) << 32;
}

[[noreturn]] void RaiseStreamReadError() {
  throw Exception(std::string(messages::kStreamReadError));
}

// --- Read-at-offset input through one fixed buffer ------------------------------------------

// The open archive and where its file position stands, shared by the sources that read it.
struct ArchiveFile {
  explicit ArchiveFile(platform::File& f) : file(f), size(f.Size()) {}
  platform::File& file;
  uint64_t size;
  uint64_t position = 0;
};

// The archive as a sequence of bytes at offsets, read through a buffer of its own. Anything
// asked for beyond the end of the file raises "Stream read error": the archive ends before
// what it promises.
class Source {
 public:
  Source(ArchiveFile& archive, std::span<uint8_t> buffer)
      : archive_(archive), buffer_(buffer), size_(archive.size) {}

  uint64_t size() const { return size_; }
  void Seek(uint64_t position) { position_ = position; }
  void Skip(uint64_t count) {
    position_ = count > std::numeric_limits<uint64_t>::max() - position_
                    ? std::numeric_limits<uint64_t>::max()
                    : position_ + count;
  }

  // Exactly `count` bytes from the current position into `out`.
  void Read(void* out, size_t count) {
    if (position_ > size_ || count > size_ - position_) RaiseStreamReadError();
    auto* dest = static_cast<uint8_t*>(out);
    while (count > 0) {
      std::span<const uint8_t> piece = Peek(count);
      if (piece.empty()) RaiseStreamReadError();
      std::memcpy(dest, piece.data(), piece.size());
      dest += piece.size();
      count -= piece.size();
      Skip(piece.size());
    }
  }

  // Up to `limit` bytes at the current position, straight from the buffer, without
  // advancing; empty at the end of the file, or when `limit` is 0.
  std::span<const uint8_t> Peek(size_t limit) {
    if (position_ < buffer_start_ || position_ >= buffer_start_ + buffer_length_) Fill();
    size_t offset = static_cast<size_t>(position_ - buffer_start_);
    return std::span<const uint8_t>(buffer_.data() + offset,
                                    std::min(limit, buffer_length_ - offset));
  }

 private:
  void Fill() {
    buffer_start_ = position_;
    buffer_length_ = 0;
    if (position_ >= size_) return;
    if (archive_.position != position_) {
      if (!archive_.file.Seek(position_)) RaiseStreamReadError();
      archive_.position = position_;
    }
    size_t wanted = static_cast<size_t>(std::min<uint64_t>(buffer_.size(), size_ - position_));
    while (buffer_length_ < wanted) {
      size_t got = archive_.file.Read(buffer_.data() + buffer_length_, wanted - buffer_length_);
      if (got == 0) break;
      buffer_length_ += got;
    }
    archive_.position += buffer_length_;
  }

  ArchiveFile& archive_;
  std::span<uint8_t> buffer_;
  uint64_t size_;
  uint64_t position_ = 0;
  uint64_t buffer_start_ = 0;
  size_t buffer_length_ = 0;
};

// --- Names ------------------------------------------------------------------------------------

// Code page 437, the character set of names stored without the UTF-8 flag: bytes 0x80-0xFF.
constexpr std::array<char16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

bool IsValidUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<uint8_t>(text[i]);
    size_t length = byte < 0x80                    ? 1
                    : byte >= 0xC2 && byte <= 0xDF ? 2
                    : byte >= 0xE0 && byte <= 0xEF ? 3
                    : byte >= 0xF0 && byte <= 0xF4 ? 4
                                                   : 0;
    if (length == 0 || i + length > text.size()) return false;
    uint32_t code = length == 1 ? byte : byte & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      auto next = static_cast<uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3F);
    }
    static constexpr uint32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

void AppendUtf8(std::string& out, char16_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// A stored name as UTF-8. With the UTF-8 flag the bytes are taken as they are. Without it,
// APPNOTE says code page 437, but many tools store UTF-8 without setting the flag; bytes that
// form valid UTF-8 are therefore kept, and only the others are read as code page 437.
std::string DecodeName(std::string raw, uint16_t flags) {
  if ((flags & kFlagUtf8Name) != 0 || IsValidUtf8(raw)) return raw;
  std::string out;
  out.reserve(raw.size() * 2);
  for (char c : raw) {
    auto byte = static_cast<uint8_t>(c);
    AppendUtf8(out, byte < 0x80 ? byte : kCp437High[byte - 0x80]);
  }
  return out;
}

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Windows trims trailing dots and blanks from a path component, so ".. " and "..." may
// resolve like "..": a component of dots and blanks only, with two or more dots, counts as
// a step out.
bool IsParentStep(std::string_view component) {
  size_t dots = 0;
  for (char c : component) {
    if (c == '.') {
      ++dots;
    } else if (c != ' ') {
      return false;
    }
  }
  return dots >= 2;
}

// Windows trims trailing dots and blanks from a path component, so "", ".", " " and ". "
// all name the folder they stand in.
bool IsSameFolderStep(std::string_view component) {
  size_t dots = 0;
  for (char c : component) {
    if (c == '.') {
      ++dots;
    } else if (c != ' ') {
      return false;
    }
  }
  return dots <= 1;
}

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9 name devices in every folder, with or without an
// extension, so "C:\Games\NHL 09\nul.txt" is no file in the folder. Windows counts the
// superscript digits 1, 2 and 3 (U+00B9, U+00B2, U+00B3) as port numbers too.
bool IsDeviceName(std::string_view component) {
  std::string base;
  for (char c : component) {
    if (c == '.' || c == ':') break;
    base += AsciiUpper(c);
  }
  while (!base.empty() && base.back() == ' ') base.pop_back();
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
  if (!base.starts_with("COM") && !base.starts_with("LPT")) return false;
  std::string_view number = std::string_view(base).substr(3);
  if (number.size() == 1) return number[0] >= '1' && number[0] <= '9';
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

// --- Directory --------------------------------------------------------------------------------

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
  if (Get32(record) == kEndRecordSignature) return last;

  uint64_t lowest = last > kMaxCommentSize ? last - kMaxCommentSize : 0;
  std::array<uint8_t, 4096> piece;
  uint64_t end = last + 4;  // the search covers signatures starting in [lowest, last]
  for (;;) {
    uint64_t begin = end - lowest > piece.size() ? end - piece.size() : lowest;
    size_t length = static_cast<size_t>(end - begin);
    source.Seek(begin);
    source.Read(piece.data(), length);
    for (size_t i = length - 4 + 1; i-- > 0;) {
      if (Get32(piece.data() + i) == kEndRecordSignature) return begin + i;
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

  uint64_t entries_this_disk = Get16(end + kEndEntriesThisDisk);
  DirectoryLocation location{Get16(end + kEndEntriesTotal), Get32(end + kEndDirectoryOffset)};

  if (*end_position >= kZip64LocatorSize) {
    uint8_t locator[kZip64LocatorSize];
    source.Seek(*end_position - kZip64LocatorSize);
    source.Read(locator, sizeof locator);
    if (Get32(locator) == kZip64LocatorSignature) {
      uint64_t record_offset = Get64(locator + kLocatorEndRecordOffset);
      if (record_offset > kMaxOffset) {
        throw Exception(messages::Format(messages::kOffsetTooLarge, {record_offset, kMaxOffset}));
      }
      uint8_t record[kZip64EndRecordSize];
      source.Seek(record_offset);
      source.Read(record, sizeof record);
      if (Get32(record) != kZip64EndRecordSignature) {
        throw Exception(messages::Format(messages::kCorruptZipFile, {archive_path}));
      }
      entries_this_disk = Get64(record + kZip64EntriesThisDisk);
      location.entries = Get64(record + kZip64EntriesTotal);
      location.offset = Get64(record + kZip64DirectoryOffset);
    }
  }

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
    uint16_t id = Get16(header);
    size_t field_size = std::min<size_t>(Get16(header + 2), length);
    length -= field_size;
    if (id != kZip64ExtraId) {
      source.Skip(field_size);
      continue;
    }
    uint8_t values[24];
    size_t taken = std::min(field_size, sizeof values);
    source.Read(values, taken);
    source.Skip(field_size - taken);
    size_t at = 0;
    auto take = [&](uint64_t& field) {
      if (field != 0xFFFFFFFF || at + 8 > taken) return;
      field = Get64(values + at);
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
  if (Get32(header) != kCentralHeaderSignature) {
    throw Exception(messages::Format(messages::kCorruptZipFile, {archive_path}));
  }
  Entry entry;
  entry.flags = Get16(header + kCentralFlags);
  entry.method = Get16(header + kCentralMethod);
  entry.host = static_cast<uint8_t>(Get16(header + kCentralVersionMadeBy) >> 8);
  uint32_t attributes = Get32(header + kCentralExternalAttributes);
  entry.stored_attributes = attributes;
  entry.external_attributes = entry.host == kHostUnix ? attributes >> 16 : attributes;
  entry.dos_time = Get16(header + kCentralTime);
  entry.dos_date = Get16(header + kCentralDate);
  entry.crc32 = Get32(header + kCentralCrc);
  entry.compressed_size = Get32(header + kCentralCompressedSize);
  entry.uncompressed_size = Get32(header + kCentralUncompressedSize);
  entry.local_header_offset = Get32(header + kCentralLocalHeaderOffset);

  std::string raw_name(Get16(header + kCentralNameLength), '\0');
  source.Read(raw_name.data(), raw_name.size());
  entry.name = DecodeName(std::move(raw_name), entry.flags);
  ReadExtraFields(source, Get16(header + kCentralExtraLength), entry);
  source.Skip(Get16(header + kCentralCommentLength));

  if (entry.local_header_offset > kMaxOffset) {
    throw Exception(
        messages::Format(messages::kOffsetTooLarge, {entry.local_header_offset, kMaxOffset}));
  }
  return entry;
}

// The central directory, read one header at a time: only the current entry is held, so
// memory does not grow with the number of members or the length of their names.
class Directory {
 public:
  Directory(Source& source, const std::string& archive_path)
      : source_(source), archive_path_(archive_path) {
    DirectoryLocation location = LocateDirectory(source, archive_path);
    left_ = location.entries;
    source_.Seek(location.offset);
  }

  // The next entry in directory order; nullopt after the last.
  std::optional<Entry> Next() {
    if (left_ == 0) return std::nullopt;
    --left_;
    return ReadCentralHeader(source_, archive_path_);
  }

 private:
  Source& source_;
  const std::string& archive_path_;
  uint64_t left_ = 0;
};

// --- Output -----------------------------------------------------------------------------------

// Writes `data` in chunks, each stored in full; a write that stores nothing raises.
void WriteOut(platform::File& file, const uint8_t* data, size_t size) {
  while (size > 0) {
    size_t stored = file.Write(data, std::min(size, kChunkSize));
    if (stored == 0) throw Exception(std::string(messages::kStreamWriteError));
    data += stored;
    size -= stored;
  }
}

// MS-DOS attributes or a Unix file type decide; a Unix mode without a file type decides
// nothing, and the trailing separator (or the MS-DOS directory bit that Unix archivers keep
// in the low byte) tells instead.
bool IsFolderMember(const std::string& name, const Entry& entry) {
  if (entry.external_attributes != 0 && entry.host == kHostMsDos) {
    return (entry.external_attributes & kDosDirectoryAttribute) != 0;
  }
  if (entry.external_attributes != 0 && entry.host == kHostUnix &&
      (entry.external_attributes & kUnixFileTypeMask) != 0) {
    return (entry.external_attributes & kUnixFileTypeMask) == kUnixDirectoryType;
  }
  if (!name.empty() && IsSeparator(name.back())) return true;
  return entry.host == kHostUnix && (entry.stored_attributes & kDosDirectoryAttribute) != 0;
}

bool HasWindowsAttributes(const Entry& entry) {
  return entry.external_attributes != 0 && (entry.host == kHostMsDos || entry.host == kHostOs2 ||
                                            entry.host == kHostNtfs || entry.host == kHostVfat);
}

// zlib's raw inflate state, set up once and reset for each member.
class Inflater {
 public:
  Inflater() = default;
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() {
    if (ready_) inflateEnd(&stream_);
  }

  z_stream& Begin() {
    int result = ready_ ? inflateReset(&stream_) : inflateInit2(&stream_, -MAX_WBITS);
    if (result != Z_OK) throw Exception(zError(result));
    ready_ = true;
    return stream_;
  }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

}  // namespace

std::string OutputFolderFor(const std::string& target_folder) {
  if (!target_folder.empty() && target_folder.back() == '\\') return target_folder;
  return target_folder + "\\";
}

std::string DisplayName(const std::string& name) {
  std::string shown;
  shown.reserve(name.size());
  for (char c : name) {
    if (c == '\\') {
      shown += '/';
    } else if (c == '\0') {
      shown += "\\0";
    } else {
      shown += c;
    }
  }
  return shown;
}

bool NameIsTargetItself(const std::string& name) {
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    if (!IsSameFolderStep(std::string_view(name.data() + start, end - start))) return false;
    start = end + 1;
  }
  return true;
}

bool NameLeadsOutside(const std::string& name) {
  if (name.find('\0') != std::string::npos) return true;
  if (!name.empty() && IsSeparator(name.front())) return true;
  if (name.size() >= 2 && IsAsciiLetter(name[0]) && name[1] == ':') return true;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    std::string_view component(name.data() + start, end - start);
    if (IsParentStep(component) || IsDeviceName(component)) return true;
    start = end + 1;
  }
  return false;
}

// --- Reader -----------------------------------------------------------------------------------

class ZipReader::Impl {
 public:
  Impl(platform::OsServices& os, std::string archive_path, std::string target_folder)
      : os_(os),
        archive_path_(std::move(archive_path)),
        output_folder_(OutputFolderFor(target_folder)) {}

  void List(const std::function<void(const Entry&)>& visit) {
    std::unique_ptr<platform::File> file = OpenArchive();
    ArchiveFile archive(*file);
    Source source(archive, directory_input_);
    Directory directory(source, archive_path_);
    while (std::optional<Entry> entry = directory.Next()) visit(*entry);
  }

  // The directory and the members' data are read through buffers of their own, so that
  // going back and forth between them rereads neither.
  void ExtractAll() {
    std::unique_ptr<platform::File> file = OpenArchive();
    ArchiveFile archive(*file);
    Source directory_source(archive, directory_input_);
    Source data_source(archive, input_);
    Directory directory(directory_source, archive_path_);
    last_folder_.clear();
    while (std::optional<Entry> entry = directory.Next()) Extract(data_source, *entry);
  }

 private:
  std::unique_ptr<platform::File> OpenArchive() {
    std::unique_ptr<platform::File> file = os_.OpenFileForReading(archive_path_);
    if (!file) throw Exception(messages::Format(messages::kUnableToOpenFile, {archive_path_}));
    return file;
  }

  // What the local header says; it takes precedence over the directory for these fields.
  struct LocalHeader {
    std::string name;
    uint16_t flags = 0, method = 0, dos_time = 0, dos_date = 0;
    uint32_t crc32 = 0;
  };

  LocalHeader ReadLocalHeader(Source& source, const Entry& entry) {
    uint8_t header[kLocalHeaderSize];
    source.Seek(entry.local_header_offset);
    source.Read(header, sizeof header);
    if (Get32(header) != kLocalHeaderSignature) {
      throw Exception(messages::Format(messages::kCorruptZipFile, {archive_path_}));
    }
    LocalHeader local;
    local.flags = Get16(header + kLocalFlags);
    local.method = Get16(header + kLocalMethod);
    local.dos_time = Get16(header + kLocalTime);
    local.dos_date = Get16(header + kLocalDate);
    uint32_t crc = Get32(header + kLocalCrc);
    local.crc32 = crc != 0 ? crc : entry.crc32;
    std::string raw_name(Get16(header + kLocalNameLength), '\0');
    source.Read(raw_name.data(), raw_name.size());
    local.name = DecodeName(std::move(raw_name), local.flags);
    source.Skip(Get16(header + kLocalExtraLength));
    return local;
  }

  void Extract(Source& source, const Entry& entry) {
    LocalHeader local = ReadLocalHeader(source, entry);
    std::string shown = DisplayName(local.name);
    if (local.flags & kFlagEncrypted) {
      throw Exception(messages::Format(messages::kEncryptionUnsupported, {shown}));
    }
    if (local.flags & kFlagPatchData) {
      throw Exception(messages::Format(messages::kPatchSetsUnsupported, {shown}));
    }
    if (NameLeadsOutside(local.name)) {
      throw Exception(messages::Format(messages::kNameLeadsOutside, {shown}));
    }
    const bool folder = IsFolderMember(local.name, entry);
    // "./" and the like name the target folder itself: there is nothing to create, and its
    // timestamp and attributes are not the archive's to change.
    if (folder && NameIsTargetItself(local.name)) return;

    std::string output_path = output_folder_ + local.name;
    std::replace(output_path.begin() + output_folder_.size(), output_path.end(), '/', '\\');
    // A longer path wraps around inside Windows and would name another file; no call is
    // made with it.
    if (platform::Utf8ToUtf16(platform::ExtendedLengthPath(output_path)).size() >
        kMaxExtendedPathUnits) {
      throw Exception(messages::Format(messages::kUnableToCreateFile, {output_path}));
    }

    if (folder) {
      CreateFolder(output_path);
    } else {
      WriteMember(source, entry, local, shown, output_path);
    }

    // Only reached when the member was written without an error; outcomes are not examined.
    os_.SetLastWriteTime(output_path,
                         DecodeDosTime(local.dos_date, local.dos_time, os_.CurrentLocalTime()));
    if (HasWindowsAttributes(entry)) os_.SetFileAttributes(output_path, entry.external_attributes);
  }

  void WriteMember(Source& source, const Entry& entry, const LocalHeader& local,
                   const std::string& shown, const std::string& output_path) {
    CreateFolder(output_path.substr(0, output_path.rfind('\\') + 1));
    // The file closes when this scope ends, also when the data below fails.
    platform::CreateFileResult created = os_.CreateOrReplaceFile(output_path);
    if (!created.file) {
      throw Exception(messages::Format(messages::kUnableToCreateFile, {output_path}));
    }
    uint32_t crc;
    if (local.method == kMethodStored) {
      crc = Copy(source, entry.compressed_size, *created.file);
    } else if (local.method == kMethodDeflate) {
      crc = Inflate(source, entry.compressed_size, *created.file);
    } else {
      throw Exception(messages::Format(messages::kUnsupportedCompression, {int{local.method}}));
    }
    if (crc != local.crc32) throw Exception(messages::Format(messages::kInvalidCrc, {shown}));
  }

  // Creates `path` with its parents, unless the member before asked for the same folder
  // (members of one folder follow each other; the outcome is not examined either way).
  void CreateFolder(const std::string& path) {
    if (path == last_folder_) return;
    os_.CreateFolderWithParents(path);
    last_folder_ = path;
  }

  // Stored data: the recorded compressed size, copied as it is.
  uint32_t Copy(Source& source, uint64_t size, platform::File& out) {
    uint32_t crc = 0;
    while (size > 0) {
      std::span<const uint8_t> piece =
          source.Peek(static_cast<size_t>(std::min<uint64_t>(size, kChunkSize)));
      if (piece.empty()) RaiseStreamReadError();
      WriteOut(out, piece.data(), piece.size());
      crc = Crc32(crc, piece.data(), piece.size());
      source.Skip(piece.size());
      size -= piece.size();
    }
    return static_cast<uint32_t>(crc);
  }

  // A raw deflate stream of at most `compressed_size` bytes, inflated until its final block
  // ends (Z_STREAM_END, nothing else). New input is fed only when zlib has used all it was
  // given: after a call that filled the output buffer, zlib may still hold output or the end
  // of the final block although the input is used up. Data that ends first (the member's or
  // the file's) is a read error.
  uint32_t Inflate(Source& source, uint64_t compressed_size, platform::File& out) {
    z_stream& stream = inflater_.Begin();
    uint32_t crc = 0;
    uint64_t remaining = compressed_size;
    for (;;) {
      std::span<const uint8_t> in;
      if (remaining > 0) {
        in = source.Peek(static_cast<size_t>(std::min<uint64_t>(remaining, kChunkSize)));
        if (in.empty()) RaiseStreamReadError();
      }
      stream.next_in = const_cast<Bytef*>(in.data());
      stream.avail_in = static_cast<uInt>(in.size());
      stream.next_out = output_.get();
      stream.avail_out = static_cast<uInt>(kInflateBufferSize);
      int result = inflate(&stream, Z_NO_FLUSH);
      size_t used = in.size() - stream.avail_in;
      size_t produced = kInflateBufferSize - stream.avail_out;
      source.Skip(used);
      remaining -= used;
      WriteOut(out, output_.get(), produced);
      crc = Crc32(crc, output_.get(), produced);
      if (result == Z_STREAM_END) return crc;
      // No progress with an empty input: the stream needs bytes the member does not have.
      if (result == Z_BUF_ERROR && in.empty()) RaiseStreamReadError();
      if (result != Z_OK && result != Z_BUF_ERROR) throw Exception(zError(result));
      if (used == 0 && produced == 0) throw Exception(zError(Z_DATA_ERROR));
    }
  }

  platform::OsServices& os_;
  std::string archive_path_;
  std::string output_folder_;
  std::string last_folder_;  // the folder the previous member created
  std::array<uint8_t, kChunkSize> directory_input_{};
  std::array<uint8_t, kChunkSize> input_{};
  std::unique_ptr<uint8_t[]> output_ = std::make_unique<uint8_t[]>(kInflateBufferSize);
  Inflater inflater_;
};

ZipReader::ZipReader(platform::OsServices& os, std::string archive_path, std::string target_folder)
    : impl_(std::make_unique<Impl>(os, std::move(archive_path), std::move(target_folder))) {}

ZipReader::~ZipReader() = default;

void ZipReader::List(const std::function<void(const Entry&)>& visit) {
  impl_->List(visit);
}

std::vector<Entry> ZipReader::List() {
  std::vector<Entry> entries;
  impl_->List([&entries](const Entry& entry) { entries.push_back(entry); });
  return entries;
}

void ZipReader::ExtractAll() {
  impl_->ExtractAll();
}

}  // namespace zip
