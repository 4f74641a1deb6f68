#include "install/zip/reader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "base/folder_text.h"
#include "base/errors.h"
#include "base/messages.h"
#include "base/path_chars.h"
#include "base/text.h"
#include "install/atomic_file.h"
#include "install/zip/crc32.h"
#include "install/zip/dos_time.h"
#include "install/zip/format.h"
#include "install/zip/input.h"
#include "install/zip/names.h"
#include "platform/long_path.h"

namespace install::zip {
namespace {

// Inflate fills this much per call before it is written out in chunks of kChunkSize.
constexpr size_t kInflateBufferSize = 256 * 1024;

// Writes `data` in chunks, each stored in full; a write that stores nothing raises, naming
// the file being written (`shown`).
void WriteOut(platform::File& file, const uint8_t* data, size_t size, const std::string& shown) {
  while (size > 0) {
    size_t stored = file.Write(data, std::min(size, kChunkSize));
    if (stored == 0) throw Exception(StreamWriteErrorFor(shown, file.ErrorText()));
    data += stored;
    size -= stored;
  }
}

// An archive in memory, read like a file.
class MemoryFile : public platform::File {
 public:
  explicit MemoryFile(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  size_t Read(void* buffer, size_t size) override {
    const size_t count = std::min<size_t>(size, bytes_.size() - position_);
    std::copy_n(bytes_.data() + position_, count, static_cast<uint8_t*>(buffer));
    position_ += count;
    return count;
  }
  size_t Write(const void*, size_t) override { return 0; }
  bool Seek(uint64_t offset) override {
    if (offset > bytes_.size()) return false;
    position_ = static_cast<size_t>(offset);
    return true;
  }
  uint64_t Size() override { return bytes_.size(); }
  bool Flush() override { return true; }

 private:
  std::span<const uint8_t> bytes_;
  size_t position_ = 0;
};

// A member's data collected in memory, up to a limit.
class MemorySink : public platform::File {
 public:
  explicit MemorySink(size_t limit) : limit_(limit) {}
  size_t Read(void*, size_t) override { return 0; }
  size_t Write(const void* buffer, size_t size) override {
    const size_t count = std::min(size, limit_ - bytes.size());
    const auto* data = static_cast<const uint8_t*>(buffer);
    bytes.insert(bytes.end(), data, data + count);
    return count;
  }
  bool Seek(uint64_t) override { return false; }
  uint64_t Size() override { return bytes.size(); }
  bool Flush() override { return true; }

  std::vector<uint8_t> bytes;

 private:
  size_t limit_;
};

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

class ZipReader::Impl {
 public:
  Impl(platform::OsServices& os, std::string archive_path, std::string target_folder)
      : os_(os),
        archive_path_(std::move(archive_path)),
        output_folder_(base::WithSeparator(target_folder)) {}
  Impl(platform::OsServices& os, std::span<const uint8_t> archive, std::string shown_name,
       std::string target_folder)
      : os_(os),
        in_memory_(archive),
        archive_path_(std::move(shown_name)),
        output_folder_(base::WithSeparator(target_folder)) {}

  void List(const std::function<void(const Entry&)>& visit) {
    std::unique_ptr<platform::File> file = OpenArchive();
    ArchiveFile archive(*file);
    Source source(archive, directory_input_);
    Directory directory(source, archive_path_);
    while (std::optional<Entry> entry = directory.Next()) visit(*entry);
  }

  // The directory and the members' data are read through buffers of their own, so that
  // going back and forth between them rereads neither.
  void ExtractAll(const ExtractOptions& options) {
    progress_ = {};
    if (options.progress) {
      uint64_t total = 0;
      const auto add = [&total](const Entry& entry) { total += entry.uncompressed_size; };
      if (options.entries) {
        std::for_each(options.entries->begin(), options.entries->end(), add);
      } else {
        List(add);
      }
      progress_ = [progress = options.progress, total](uint64_t done) { progress(done, total); };
    }
    staging_ = options.staging;
    written_ = 0;
    std::unique_ptr<platform::File> file = OpenArchive();
    ArchiveFile archive(*file);
    Source directory_source(archive, directory_input_);
    Source data_source(archive, input_);
    last_folder_.clear();
    if (options.entries) {
      for (const Entry& entry : *options.entries) Extract(data_source, entry);
      return;
    }
    Directory directory(directory_source, archive_path_);
    while (std::optional<Entry> entry = directory.Next()) Extract(data_source, *entry);
  }

  std::vector<uint8_t> ReadMember(const Entry& entry, size_t limit) {
    std::unique_ptr<platform::File> file = OpenArchive();
    ArchiveFile archive(*file);
    Source source(archive, input_);
    const LocalHeader local = ReadLocalHeader(source, entry);
    const std::string shown = DisplayName(local.name);
    if (local.flags & kFlagEncrypted) {
      throw Exception(messages::Format(messages::kEncryptionUnsupported, {shown}));
    }
    MemorySink sink(limit);
    progress_ = {};
    if (WriteData(source, entry, local, shown, sink) != local.crc32) {
      throw Exception(messages::Format(messages::kInvalidCrc, {shown}));
    }
    return std::move(sink.bytes);
  }

 private:
  std::unique_ptr<platform::File> OpenArchive() {
    if (in_memory_) return std::make_unique<MemoryFile>(*in_memory_);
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
    if (GetLittleEndian32(header) != kLocalHeaderSignature) {
      throw Exception(messages::Format(messages::kCorruptZipFile, {archive_path_}));
    }
    LocalHeader local;
    local.flags = GetLittleEndian16(header + kLocalFlags);
    local.method = GetLittleEndian16(header + kLocalMethod);
    local.dos_time = GetLittleEndian16(header + kLocalTime);
    local.dos_date = GetLittleEndian16(header + kLocalDate);
    uint32_t crc = GetLittleEndian32(header + kLocalCrc);
    local.crc32 = crc != 0 ? crc : entry.crc32;
    std::string raw_name(GetLittleEndian16(header + kLocalNameLength), '\0');
    source.Read(raw_name.data(), raw_name.size());
    local.name = DecodeName(std::move(raw_name), local.flags);
    source.Skip(GetLittleEndian16(header + kLocalExtraLength));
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
    const std::string written_path =
        folder || !staging_ ? output_path : staging_->StagedPathFor(output_path);
    // A longer path wraps around inside Windows and would name another file; no call is
    // made with it (the file is written under one name and renamed to the other).
    for (const std::string* path : {&std::as_const(output_path), &written_path}) {
      if (base::Utf8ToUtf16(platform::ExtendedLengthPath(*path)).size() > kMaxExtendedPathUnits)
        throw Exception(messages::Format(messages::kUnableToCreateFile, {output_path}));
    }
    if (folder) {
      CreateFolder(output_path);
    } else {
      WriteMember(source, entry, local, shown, output_path, written_path);
    }

    // Only reached when the member was written without an error; outcomes are not examined.
    os_.SetLastWriteTime(written_path,
                         DecodeDosTime(local.dos_date, local.dos_time, os_.CurrentLocalTime()));
    if (HasWindowsAttributes(entry)) os_.SetFileAttributes(written_path, entry.external_attributes);
    if (staging_ && !folder) staging_->Staged(output_path, written_path);
  }

  // Writes the member whose output file is `output_path` to `written_path` (the same, or
  // its staged name); messages name the output file.
  void WriteMember(Source& source, const Entry& entry, const LocalHeader& local,
                   const std::string& shown, const std::string& output_path,
                   const std::string& written_path) {
    // The member's folder, with its separator (the output folder's may be "/").
    CreateFolder(output_path.substr(0, base::ParentOf(output_path).size() + 1));
    // The file closes when this scope ends, also when the data below fails.
    platform::CreateFileResult created = os_.CreateOrReplaceFile(written_path);
    if (!created.file) {
      throw Exception(messages::Format(messages::kUnableToCreateFile, {output_path}));
    }
    const uint32_t crc = WriteData(source, entry, local, output_path, *created.file);
    if (crc != local.crc32) throw Exception(messages::Format(messages::kInvalidCrc, {shown}));
    // A staged file is put in place by a rename, which must not get ahead of its data.
    if (staging_ && !created.file->Flush()) {
      throw Exception(StreamWriteErrorFor(output_path, created.file->ErrorText()));
    }
  }

  // The member's data into `out`; returns its CRC-32. `file_shown` names the file written.
  uint32_t WriteData(Source& source, const Entry& entry, const LocalHeader& local,
                     const std::string& file_shown, platform::File& out) {
    writing_ = &file_shown;
    if (local.method == kMethodStored) return Copy(source, entry.compressed_size, out);
    if (local.method == kMethodDeflate) return Inflate(source, entry.compressed_size, out);
    throw Exception(messages::Format(messages::kUnsupportedCompression, {int{local.method}}));
  }

  // Creates `path` with its parents, unless the member before asked for the same folder
  // (members of one folder follow each other; the outcome is not examined either way).
  void CreateFolder(const std::string& path) {
    if (path == last_folder_) return;
    if (staging_) staging_->CreatingFolder(path);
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
      WriteOut(out, piece.data(), piece.size(), *writing_);
      Advance(piece.size());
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
      WriteOut(out, output_.get(), produced, *writing_);
      Advance(produced);
      crc = Crc32(crc, output_.get(), produced);
      if (result == Z_STREAM_END) return crc;
      // No progress with an empty input: the stream needs bytes the member does not have.
      if (result == Z_BUF_ERROR && in.empty()) RaiseStreamReadError();
      if (result != Z_OK && result != Z_BUF_ERROR) throw Exception(zError(result));
      if (used == 0 && produced == 0) throw Exception(zError(Z_DATA_ERROR));
    }
  }

  void Advance(size_t bytes) {
    written_ += bytes;
    if (progress_ && bytes) progress_(written_);
  }

  platform::OsServices& os_;
  std::optional<std::span<const uint8_t>> in_memory_;
  std::function<void(uint64_t)> progress_;
  uint64_t written_ = 0;
  Staging* staging_ = nullptr;
  const std::string* writing_ = nullptr;  // the file being written, for messages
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

ZipReader::ZipReader(platform::OsServices& os, std::span<const uint8_t> archive,
                     std::string shown_name, std::string target_folder)
    : impl_(std::make_unique<Impl>(os, archive, std::move(shown_name), std::move(target_folder))) {}

ZipReader::~ZipReader() = default;

void ZipReader::List(const std::function<void(const Entry&)>& visit) {
  impl_->List(visit);
}

std::vector<Entry> ZipReader::List() {
  std::vector<Entry> entries;
  impl_->List([&entries](const Entry& entry) { entries.push_back(entry); });
  return entries;
}

void ZipReader::ExtractAll(const ExtractOptions& options) {
  impl_->ExtractAll(options);
}

std::vector<uint8_t> ZipReader::ReadMember(const Entry& entry, size_t limit) {
  return impl_->ReadMember(entry, limit);
}

}  // namespace install::zip
