#include "install/zip/reader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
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
#include "platform/flush_ahead.h"
#include "platform/long_path.h"
#include "platform/thread.h"

namespace install::zip {
namespace {

// Member data goes to the disk in blocks of this size, each written in one call: whole pages
// from the start of a file, so that only a file's last write ends inside a page.
constexpr size_t kBlockSize = 256 * 1024;
// Blocks between the thread that inflates and the one that writes; with them the reader's
// memory for member data, whatever the members' sizes.
constexpr size_t kRingBlocks = 4;
constexpr size_t kPageSize = 4096;
// A staged file is started on its way to the disk whenever this much more of it is written.
constexpr size_t kWriteOutSize = 4 * kBlockSize;
// A large staged file is flushed on another thread whenever this much more of it is written
// (FlushAhead), and once more when it is complete.
constexpr size_t kFlushAheadSize = 32 * kBlockSize;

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

// Raises `format` with its one placeholder filled: one place that throws, rather than one
// for every message.
[[noreturn]] void Raise(std::string_view format, const std::string& argument) {
  throw Exception(messages::Format(format, {argument}));
}

// Raises zlib's standard message for `code`.
[[noreturn]] void RaiseZlibError(int code) {
  throw Exception(zError(code));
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
    if (result != Z_OK) RaiseZlibError(result);
    ready_ = true;
    return stream_;
  }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

// Where a member's data goes as it is inflated or copied: room to fill, then how much of it
// was filled.
class Output {
 public:
  // Room for at least one byte.
  virtual std::span<uint8_t> Space() = 0;
  virtual void Filled(size_t size) = 0;

 protected:
  ~Output() = default;
};

// A member's data collected in memory, up to a limit; more raises the write message naming
// the member.
class MemoryOutput : public Output {
 public:
  MemoryOutput(size_t limit, const std::string& shown) : limit_(limit), shown_(shown) {}
  std::span<uint8_t> Space() override {
    used_ = bytes.size();
    // At the limit, a byte of room that must stay empty: the stream may still end there.
    if (used_ == limit_) return {&beyond_, 1};
    bytes.resize(std::min(limit_, used_ + kChunkSize));
    return {bytes.data() + used_, bytes.size() - used_};
  }
  void Filled(size_t size) override {
    if (used_ == limit_ && size > 0) Raise(messages::kStreamWriteErrorIn, shown_);
    bytes.resize(std::min(bytes.size(), used_ + size));
  }

  std::vector<uint8_t> bytes;

 private:
  size_t limit_;
  size_t used_ = 0;
  const std::string& shown_;
  uint8_t beyond_ = 0;
};

// What the writing side needs of a member, from its local header and directory entry.
struct MemberStart {
  std::string output_path;  // the member's file or folder
  std::string shown;        // the member's name in messages
  bool folder = false;
  uint16_t dos_date = 0, dos_time = 0;
  uint32_t crc32 = 0;
  std::optional<uint32_t> attributes;  // the Windows attributes it gets
};

// The blocks between the thread that reads and inflates the archive (the producer) and the
// caller's thread, which writes the files. A block carries, in this order: the start of a
// member (whose data begins at a block's start), data of the current member, the end of that
// member's data, then the producer's failure or the end of the archive. The writer acts on
// them in that order, so every failure comes out where one thread doing both would have met
// it, and from the same member.
class Ring final : public Output {
 public:
  struct Block {
    bool begins = false;  // a member starts here, with `start`
    MemberStart start;
    uint8_t* data = nullptr;
    size_t size = 0;
    bool ends = false;  // the member's data is complete
    bool last = false;  // no member follows
    std::exception_ptr error;
  };
  // Raised on the producer once the writer has stopped.
  struct Stopped {};

  Ring() {
    uint8_t* at =
        memory_.get() + (kPageSize - reinterpret_cast<uintptr_t>(memory_.get()) % kPageSize);
    for (Block& block : blocks_) {
      block.data = at;
      at += kBlockSize;
    }
  }

  // --- The producer's side ---
  void Begin(MemberStart& start) {
    Take();
    current_->begins = true;
    current_->start = std::move(start);
  }
  std::span<uint8_t> Space() override {
    if (stopped_flag_.load(std::memory_order_relaxed)) throw Stopped{};
    if (current_->size == kBlockSize) {
      Publish();
      Take();
    }
    return {current_->data + current_->size, kBlockSize - current_->size};
  }
  void Filled(size_t size) override { current_->size += size; }
  void End() {
    current_->ends = true;
    Publish();
  }
  // The last block: after it the archive has ended, or the extraction fails with `error`.
  void Close(std::exception_ptr error) {
    if (!current_) Take();
    current_->last = !error;
    current_->error = std::move(error);
    Publish();
  }

  // --- The writer's side ---
  Block& Next() {
    platform::MutexLock lock(mutex_);
    while (published_ == 0) {
      writer_waits_ = true;
      published_one_.Wait(lock);
    }
    writer_waits_ = false;
    return blocks_[head_];
  }
  void Release() {
    bool wake;
    {
      platform::MutexLock lock(mutex_);
      --published_;
      head_ = (head_ + 1) % kRingBlocks;
      // The producer, waiting for a full ring, is woken once half of it is free again.
      wake = producer_waits_ && published_ <= kRingBlocks / 2;
    }
    if (wake) freed_one_.NotifyAll();
  }
  // No more blocks are wanted: the producer stops at its next block, or while it waits.
  void Stop() {
    {
      platform::MutexLock lock(mutex_);
      stopped_ = true;
      stopped_flag_.store(true, std::memory_order_relaxed);
    }
    freed_one_.NotifyAll();
  }

 private:
  void Take() {
    {
      platform::MutexLock lock(mutex_);
      while (published_ == kRingBlocks && !stopped_) {
        producer_waits_ = true;
        freed_one_.Wait(lock);
      }
      producer_waits_ = false;
      if (stopped_) throw Stopped{};
    }
    current_ = &blocks_[tail_];
    current_->begins = false;
    current_->size = 0;
    current_->ends = current_->last = false;
    current_->error = nullptr;
  }
  void Publish() {
    bool wake;
    {
      platform::MutexLock lock(mutex_);
      ++published_;
      tail_ = (tail_ + 1) % kRingBlocks;
      wake = writer_waits_;
    }
    current_ = nullptr;
    if (wake) published_one_.NotifyAll();
  }

  // Not cleared: a block's bytes are written before they are read.
  std::unique_ptr<uint8_t[]> memory_ =
      std::make_unique_for_overwrite<uint8_t[]>(kRingBlocks * kBlockSize + kPageSize);
  std::array<Block, kRingBlocks> blocks_;
  Block* current_ = nullptr;  // the producer's block
  size_t tail_ = 0;           // the producer's next block
  size_t head_ = 0;           // the writer's block
  platform::Mutex mutex_;
  platform::ConditionVariable published_one_, freed_one_;
  // Guarded by mutex_:
  size_t published_ = 0;  // blocks handed to the writer and not yet released
  bool writer_waits_ = false, producer_waits_ = false, stopped_ = false;
  std::atomic<bool> stopped_flag_{false};  // stopped_, for a look without the lock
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

  // A second thread reads the archive and inflates the members into the ring while this one
  // checks their CRC-32 and writes them: all other work (files, folders, staging, progress)
  // stays on the caller's thread. A failure on either side stops both.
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
    last_folder_.clear();
    std::unique_ptr<platform::File> file = OpenArchive();
    ArchiveFile archive(*file);
    std::optional<platform::FlushAhead> flush_ahead;
    if (staging_) flush_ahead.emplace();
    flush_ahead_ = flush_ahead ? &*flush_ahead : nullptr;
    Ring ring;
    Producer producer{*this, archive, ring, options.entries};
    platform::Thread thread(Producer::Main, &producer);
    // Stops the producer also when writing fails, before the thread is waited for.
    struct StopAtEnd {
      Ring& ring;
      ~StopAtEnd() { ring.Stop(); }
    } stop{ring};
    WriteMembers(ring);
    if (flush_ahead) {
      if (auto failure = flush_ahead->Finish()) {
        throw Exception(StreamWriteErrorFor(failure->label, failure->reason));
      }
    }
  }

  std::vector<uint8_t> ReadMember(const Entry& entry, size_t limit) {
    std::unique_ptr<platform::File> file = OpenArchive();
    ArchiveFile archive(*file);
    Source source(archive, input_);
    const LocalHeader local = ReadLocalHeader(source, entry);
    const std::string shown = DisplayName(local.name);
    if (local.flags & kFlagEncrypted) {
      Raise(messages::kEncryptionUnsupported, shown);
    }
    MemoryOutput out(limit, shown);
    ReadData(source, entry, local, out);
    if (Crc32(0, out.bytes.data(), out.bytes.size()) != local.crc32) {
      Raise(messages::kInvalidCrc, shown);
    }
    return std::move(out.bytes);
  }

 private:
  // The producer thread's work: the directory, the local headers and the members' data.
  struct Producer {
    Impl& impl;
    ArchiveFile& archive;
    Ring& ring;
    const std::vector<Entry>* entries;  // the directory as listed before, or null

    static void Main(void* context) {
      auto& self = *static_cast<Producer*>(context);
      try {
        Source data_source(self.archive, self.impl.input_);
        if (self.entries) {
          for (const Entry& entry : *self.entries) self.impl.Produce(data_source, entry, self.ring);
        } else {
          Source directory_source(self.archive, self.impl.directory_input_);
          Directory directory(directory_source, self.impl.archive_path_);
          while (std::optional<Entry> entry = directory.Next()) {
            self.impl.Produce(data_source, *entry, self.ring);
          }
        }
        self.ring.Close(nullptr);
      } catch (const Ring::Stopped&) {
        // The writer failed: its error is the one that counts.
      } catch (...) {
        try {
          self.ring.Close(std::current_exception());
        } catch (const Ring::Stopped&) {
        }
      }
    }
  };

  // The writing side's member.
  struct Writing {
    MemberStart member;
    std::string written_path;  // the output path, or its staged name
    std::unique_ptr<platform::File> file;
    uint32_t crc = 0;
    size_t not_written_out = 0;  // bytes written since the last WriteOut
    size_t not_flushed = 0;      // bytes written since the last flush ahead
    bool large = false;          // flushed ahead at least once
  };

  std::unique_ptr<platform::File> OpenArchive() {
    if (in_memory_) return std::make_unique<MemoryFile>(*in_memory_);
    std::unique_ptr<platform::File> file = os_.OpenFileForReading(archive_path_);
    if (!file) Raise(messages::kUnableToOpenFile, archive_path_);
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
      Raise(messages::kCorruptZipFile, archive_path_);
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

  // On the producer: a member's header and data into the ring.
  void Produce(Source& source, const Entry& entry, Ring& ring) {
    LocalHeader local = ReadLocalHeader(source, entry);
    MemberStart member;
    member.shown = DisplayName(local.name);
    if (local.flags & kFlagEncrypted) {
      Raise(messages::kEncryptionUnsupported, member.shown);
    }
    if (local.flags & kFlagPatchData) {
      Raise(messages::kPatchSetsUnsupported, member.shown);
    }
    if (NameLeadsOutside(local.name)) {
      Raise(messages::kNameLeadsOutside, member.shown);
    }
    member.folder = IsFolderMember(local.name, entry);
    // "./" and the like name the target folder itself: there is nothing to create, and its
    // timestamp and attributes are not the archive's to change.
    if (member.folder && NameIsTargetItself(local.name)) return;

    member.output_path = output_folder_ + local.name;
    std::replace(member.output_path.begin() + static_cast<std::ptrdiff_t>(output_folder_.size()),
                 member.output_path.end(), '/', '\\');
    member.dos_date = local.dos_date;
    member.dos_time = local.dos_time;
    member.crc32 = local.crc32;
    if (HasWindowsAttributes(entry)) member.attributes = entry.external_attributes;
    const bool folder = member.folder;
    ring.Begin(member);
    if (!folder) ReadData(source, entry, local, ring);
    ring.End();
  }

  // The member's data into `out`, stored or inflated.
  void ReadData(Source& source, const Entry& entry, const LocalHeader& local, Output& out) {
    if (local.method == kMethodStored) return Copy(source, entry.compressed_size, out);
    if (local.method == kMethodDeflate) return Inflate(source, entry.compressed_size, out);
    throw Exception(messages::Format(messages::kUnsupportedCompression, {int{local.method}}));
  }

  // Stored data: the recorded compressed size, copied as it is.
  void Copy(Source& source, uint64_t size, Output& out) {
    while (size > 0) {
      std::span<const uint8_t> piece =
          source.Peek(static_cast<size_t>(std::min<uint64_t>(size, kChunkSize)));
      if (piece.empty()) RaiseStreamReadError();
      const std::span<uint8_t> space = out.Space();
      const size_t count = std::min(piece.size(), space.size());
      std::copy_n(piece.data(), count, space.data());
      out.Filled(count);
      source.Skip(count);
      size -= count;
    }
  }

  // A raw deflate stream of at most `compressed_size` bytes, inflated until its final block
  // ends (Z_STREAM_END, nothing else). New input is fed only when zlib has used all it was
  // given: after a call that filled the output, zlib may still hold output or the end of the
  // final block although the input is used up. Data that ends first (the member's or the
  // file's) is a read error.
  void Inflate(Source& source, uint64_t compressed_size, Output& out) {
    z_stream& stream = inflater_.Begin();
    uint64_t remaining = compressed_size;
    for (;;) {
      std::span<const uint8_t> in;
      if (remaining > 0) {
        in = source.Peek(static_cast<size_t>(std::min<uint64_t>(remaining, kChunkSize)));
        if (in.empty()) RaiseStreamReadError();
      }
      const std::span<uint8_t> space = out.Space();
      stream.next_in = const_cast<Bytef*>(in.data());
      stream.avail_in = static_cast<uInt>(in.size());
      stream.next_out = space.data();
      stream.avail_out = static_cast<uInt>(space.size());
      int result = inflate(&stream, Z_NO_FLUSH);
      size_t used = in.size() - stream.avail_in;
      size_t produced = space.size() - stream.avail_out;
      source.Skip(used);
      remaining -= used;
      out.Filled(produced);
      if (result == Z_STREAM_END) return;
      // No progress with an empty input: the stream needs bytes the member does not have.
      if (result == Z_BUF_ERROR && in.empty()) RaiseStreamReadError();
      if (result != Z_OK && result != Z_BUF_ERROR) RaiseZlibError(result);
      if (used == 0 && produced == 0) RaiseZlibError(Z_DATA_ERROR);
    }
  }

  // On the caller's thread: the ring's blocks, in order, into files and folders.
  void WriteMembers(Ring& ring) {
    Writing writing;
    for (;;) {
      Ring::Block& block = ring.Next();
      if (block.begins) StartMember(writing, block.start);
      if (block.size > 0) WriteBlock(writing, block.data, block.size);
      if (block.ends) FinishMember(writing);
      if (block.error) std::rethrow_exception(block.error);
      const bool last = block.last;
      ring.Release();
      if (last) return;
    }
  }

  void StartMember(Writing& writing, MemberStart& member) {
    writing.member = std::move(member);
    const MemberStart& m = writing.member;
    writing.written_path =
        m.folder || !staging_ ? m.output_path : staging_->StagedPathFor(m.output_path);
    // A longer path wraps around inside Windows and would name another file; no call is
    // made with it (the file is written under one name and renamed to the other).
    for (const std::string* path : {&m.output_path, &std::as_const(writing.written_path)}) {
      if (base::Utf8ToUtf16(platform::ExtendedLengthPath(*path)).size() > kMaxExtendedPathUnits)
        Raise(messages::kUnableToCreateFile, m.output_path);
    }
    if (m.folder) return CreateFolder(m.output_path);
    // The member's folder, with its separator (the output folder's may be "/").
    CreateFolder(m.output_path.substr(0, base::ParentOf(m.output_path).size() + 1));
    platform::CreateFileResult created = os_.CreateOrReplaceFile(writing.written_path);
    if (!created.file) {
      Raise(messages::kUnableToCreateFile, m.output_path);
    }
    writing.file = std::move(created.file);
    writing.crc = 0;
    writing.not_written_out = writing.not_flushed = 0;
    writing.large = false;
  }

  // One block in one write request, continued only when the system stored less.
  void WriteBlock(Writing& writing, const uint8_t* data, size_t size) {
    writing.crc = Crc32(writing.crc, data, size);
    for (size_t left = size; left > 0;) {
      const size_t stored = writing.file->Write(data, left);
      if (stored == 0) RaiseWriteError(writing);
      data += stored;
      left -= stored;
    }
    // A staged file goes on its way to the disk a few blocks at a time as it is written, so
    // that its flush finds little left to wait for; what is smaller than that waits for the
    // flush pass, which writes many such files at once.
    writing.not_written_out += size;
    if (staging_ && writing.not_written_out >= kWriteOutSize) {
      writing.not_written_out = 0;
      if (!writing.file->WriteOut()) RaiseWriteError(writing);
    }
    // A large one is also flushed along the way, whenever the flushing thread is free, so
    // that the flush pass does not wait for all of it at once.
    writing.not_flushed += size;
    if (flush_ahead_ && writing.not_flushed >= kFlushAheadSize &&
        flush_ahead_->Offer(*writing.file, writing.member.output_path)) {
      writing.not_flushed = 0;
      writing.large = true;
    }
    written_ += size;
    if (progress_) progress_(written_);
  }

  // The write message for the member's file, with the system's reason when it gave one.
  [[noreturn]] static void RaiseWriteError(Writing& writing) {
    throw Exception(StreamWriteErrorFor(writing.member.output_path, writing.file->ErrorText()));
  }

  // Only reached when the member was written without an error; the outcomes of setting its
  // time and attributes are not examined.
  void FinishMember(Writing& writing) {
    const MemberStart& m = writing.member;
    if (!m.folder) {
      if (writing.crc != m.crc32) {
        Raise(messages::kInvalidCrc, m.shown);
      }
      if (writing.large && writing.not_flushed > 0) {
        flush_ahead_->Offer(*writing.file, m.output_path);
      }
      writing.file.reset();
    }
    os_.SetLastWriteTime(writing.written_path,
                         DecodeDosTime(m.dos_date, m.dos_time, os_.CurrentLocalTime()));
    if (m.attributes) os_.SetFileAttributes(writing.written_path, *m.attributes);
    if (staging_ && !m.folder) staging_->Staged(m.output_path, writing.written_path);
  }

  // Creates `path` with its parents, unless the member before asked for the same folder
  // (members of one folder follow each other; the outcome is not examined either way).
  void CreateFolder(const std::string& path) {
    if (path == last_folder_) return;
    if (staging_) staging_->CreatingFolder(path);
    os_.CreateFolderWithParents(path);
    last_folder_ = path;
  }

  platform::OsServices& os_;
  std::optional<std::span<const uint8_t>> in_memory_;
  std::function<void(uint64_t)> progress_;
  uint64_t written_ = 0;
  Staging* staging_ = nullptr;
  platform::FlushAhead* flush_ahead_ = nullptr;  // while staged files are written
  std::string archive_path_;
  std::string output_folder_;
  std::string last_folder_;  // the folder the previous member created
  std::array<uint8_t, kChunkSize> directory_input_{};
  std::array<uint8_t, kChunkSize> input_{};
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
