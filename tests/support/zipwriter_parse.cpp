/*
 * Reads an archive from its end backwards: the end record gives the directory's offset, each
 * central header gives a local header's offset, and the member's bytes follow that local header.
 * One cursor runs through the directory while a second starts afresh for each member. A wrong
 * signature, a read past the end or a directory of another length throws; CRCs and the remaining
 * header fields are handed back uncompared, for the caller to judge.
 */
#include "support/zipwriter_parse.h"

#include <zlib.h>

#include <stdexcept>

#include "base/byte_order.h"
#include "install/zip/format.h"

namespace zipwriter_test {
namespace {

constexpr uint32_t kLocalSignature = install::zip::kLocalHeaderSignature;
constexpr uint32_t kCentralSignature = install::zip::kCentralHeaderSignature;
constexpr uint32_t kEndSignature = install::zip::kEndRecordSignature;
constexpr size_t kEndSize = install::zip::kEndRecordSize;

// A cursor that moves by what it reads, so calls must follow the field order of the header. It
// keeps a reference: the bytes must outlive it.
class Reader {
 public:
  Reader(const std::vector<uint8_t>& bytes, size_t at) : bytes_(bytes), at_(at) {}
  uint16_t U16() {
    Need(2);
    const uint16_t v = base::GetLittleEndian16(bytes_.data() + at_);
    at_ += 2;
    return v;
  }
  // The low half is read in a statement of its own because C++ does not fix the order of the
  // operands of |. Bytes 78 56 34 12 give 0x5678, then 0x1234, together 0x12345678.
  uint32_t U32() {
    const uint32_t low = U16();
    return low | static_cast<uint32_t>(U16()) << 16;
  }
  std::vector<uint8_t> Take(size_t n) {
    Need(n);
    std::vector<uint8_t> out(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                             bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
    at_ += n;
    return out;
  }
  std::string Text(size_t n) {
    const auto bytes = Take(n);
    return std::string(bytes.begin(), bytes.end());
  }
  size_t at() const { return at_; }

 private:
  void Need(size_t n) const {
    if (at_ + n > bytes_.size()) throw std::runtime_error("archive ends inside a header");
  }
  const std::vector<uint8_t>& bytes_;
  size_t at_;
};

Header ReadCentral(Reader& r) {
  if (r.U32() != kCentralSignature) throw std::runtime_error("bad central header signature");
  Header h;
  h.made_by = r.U16();
  h.needed = r.U16();
  h.flags = r.U16();
  h.method = r.U16();
  h.time = r.U16();
  h.date = r.U16();
  h.crc = r.U32();
  h.compressed_size = r.U32();
  h.uncompressed_size = r.U32();
  const uint16_t name_length = r.U16();
  h.extra_length = r.U16();
  h.comment_length = r.U16();
  h.disk_start = r.U16();
  h.internal = r.U16();
  h.external = r.U32();
  h.offset = r.U32();
  h.name = r.Text(name_length);
  // Skipped, not kept, so that the cursor stands on the next central header.
  r.Take(h.extra_length + h.comment_length);
  return h;
}

Header ReadLocal(Reader& r) {
  if (r.U32() != kLocalSignature) throw std::runtime_error("bad local header signature");
  Header h;
  h.needed = r.U16();
  h.flags = r.U16();
  h.method = r.U16();
  h.time = r.U16();
  h.date = r.U16();
  h.crc = r.U32();
  h.compressed_size = r.U32();
  h.uncompressed_size = r.U32();
  const uint16_t name_length = r.U16();
  h.extra_length = r.U16();
  h.name = r.Text(name_length);
  r.Take(h.extra_length);
  return h;
}

}  // namespace

Archive ParseZip(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < kEndSize) throw std::runtime_error("shorter than an end record");
  Archive a;
  Reader end(bytes, bytes.size() - kEndSize);
  if (end.U32() != kEndSignature) throw std::runtime_error("no end record in the last 22 bytes");
  a.disk = end.U16();
  a.directory_disk = end.U16();
  a.entries_on_disk = end.U16();
  a.entries_total = end.U16();
  a.directory_size = end.U32();
  a.directory_offset = end.U32();
  a.comment_length = end.U16();

  Reader directory(bytes, a.directory_offset);
  for (uint16_t i = 0; i < a.entries_total; ++i) {
    Entry e;
    e.central = ReadCentral(directory);
    Reader local(bytes, e.central.offset);
    e.local = ReadLocal(local);
    // The length comes from the central header, so a local header with another size does not
    // change what is taken.
    e.stored = local.Take(e.central.compressed_size);
    a.data_end = static_cast<uint32_t>(local.at());
    e.data = e.central.method == 8 ? InflateRaw(e.stored, e.central.uncompressed_size) : e.stored;
    a.entries.push_back(std::move(e));
  }
  // Two headers of 46 fixed bytes with 5-byte names, no extra field and no comment must give a
  // directory size of 102.
  if (directory.at() - a.directory_offset != a.directory_size) {
    throw std::runtime_error("directory size does not match its headers");
  }
  return a;
}

std::vector<uint8_t> InflateRaw(const std::vector<uint8_t>& data, size_t expected_size) {
  std::vector<uint8_t> out(expected_size + 1);  // one spare byte catches overlong output
  z_stream s{};
  if (inflateInit2(&s, -15) != Z_OK) throw std::runtime_error("inflateInit2 failed");
  s.next_in = const_cast<Bytef*>(data.data());
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  // One call must finish the stream. With 10 bytes expected, 11 still fit and come back as 11 for
  // the caller to notice; 12 do not fit and throw.
  const int status = inflate(&s, Z_FINISH);
  const size_t produced = out.size() - s.avail_out;
  const bool consumed_all = s.avail_in == 0;
  // Freed before the check, so that the throw below leaks nothing.
  inflateEnd(&s);
  if (status != Z_STREAM_END || !consumed_all) throw std::runtime_error("bad deflate stream");
  out.resize(produced);
  return out;
}

uint32_t Crc32(const std::vector<uint8_t>& data) {
  return static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
}

}  // namespace zipwriter_test
