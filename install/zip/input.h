// Read-at-offset input from an open archive, through a fixed buffer: the only way the
// reader reads the archive file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>

#include "base/errors.h"
#include "base/messages.h"
#include "platform/os_services.h"

namespace install::zip {

// Input is read in pieces of this size.
inline constexpr size_t kChunkSize = 16384;

[[noreturn]] inline void RaiseStreamReadError() {
  throw Exception(std::string(messages::kStreamReadError));
}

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

}  // namespace install::zip
