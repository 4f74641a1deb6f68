/*
 * Builds a whole ZIP archive in one growing byte vector. WriteZip makes two passes over the
 * members: the first appends each local header, name and body and records the CRC, sizes and
 * offset, and the second repeats those records in the central directory. The end record then
 * points back at the directory. All multi-byte fields go through Bytes, so they come out
 * little-endian, and sizes and offsets pass through CheckedU32, which throws instead of
 * truncating.
 */
#include "tools/zipwriter/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

#include "base/byte_order.h"
#include "install/zip/format.h"

namespace zipwriter {
namespace {

using install::zip::kCentralHeaderSignature;
using install::zip::kEndRecordSignature;
using install::zip::kLocalHeaderSignature;
using install::zip::kMethodDeflate;

// Raw deflate (no zlib header or trailer), 32 KiB window, the most memory zlib offers; at
// level 9 these are the parameters the payloads were packed with.
constexpr int kWindowBits = -15;
constexpr int kMemLevel = 9;

// Appends to a vector it only references, so the vector must outlive it and out.size() is always
// the current archive position. WriteZip relies on that for its offsets.
class Bytes {
 public:
  explicit Bytes(std::vector<uint8_t>& out) : out_(out) {}
  void U16(uint16_t v) { base::AppendLittleEndian16(out_, v); }
  void U32(uint32_t v) { base::AppendLittleEndian32(out_, v); }
  void Append(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    out_.insert(out_.end(), p, p + size);
  }

 private:
  std::vector<uint8_t>& out_;
};

// Runs zlib's crc32 over pieces of at most 1 GiB, because its length argument is a uInt, and
// carries the running value from piece to piece. Empty input skips the loop and gives 0.
uint32_t Crc32(const std::vector<uint8_t>& data) {
  uLong crc = crc32(0L, Z_NULL, 0);
  const uint8_t* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    const uInt chunk = left > (1u << 30) ? (1u << 30) : static_cast<uInt>(left);
    crc = crc32(crc, p, chunk);
    p += chunk;
    left -= chunk;
  }
  return static_cast<uint32_t>(crc);
}

// Feeds zlib in chunks that fit its 32-bit counters, so any size works.
std::vector<uint8_t> Deflate(const std::vector<uint8_t>& data, int level, int strategy) {
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, kWindowBits, kMemLevel, strategy) != Z_OK) {
    throw std::runtime_error("zipwriter: deflateInit2 failed");
  }
  // The estimate covers at most 1 GiB of input; anything larger relies on the doubling in the
  // loop.
  std::vector<uint8_t> out(
      deflateBound(&stream, static_cast<uLong>(std::min<size_t>(data.size(), 1u << 30))) + 64);
  const uint8_t* in = data.data();
  size_t in_left = data.size();
  size_t produced = 0;
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    // Refills only once zlib has consumed the previous piece, since next_in would otherwise skip
    // unread bytes.
    if (stream.avail_in == 0 && in_left > 0) {
      const uInt chunk = in_left > (1u << 30) ? (1u << 30) : static_cast<uInt>(in_left);
      stream.next_in = const_cast<Bytef*>(in);
      stream.avail_in = chunk;
      in += chunk;
      in_left -= chunk;
    }
    if (out.size() - produced < 65536) out.resize(out.size() * 2);
    const size_t room = std::min<size_t>(out.size() - produced, 1u << 30);
    // Set again on every pass because the resize above may have moved the buffer.
    stream.next_out = out.data() + produced;
    stream.avail_out = static_cast<uInt>(room);
    // Z_FINISH starts once the last piece is handed over and stays in force, as in_left remains 0.
    // Empty input finishes from the first call and still yields a valid, non-empty deflate stream.
    status = deflate(&stream, in_left == 0 ? Z_FINISH : Z_NO_FLUSH);
    produced += room - stream.avail_out;
    // Z_BUF_ERROR only means that no progress was possible this time, so the loop goes round again
    // with fresh room.
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
      deflateEnd(&stream);
      throw std::runtime_error("zipwriter: deflate failed");
    }
  }
  deflateEnd(&stream);
  out.resize(produced);
  return out;
}

uint32_t CheckedU32(size_t value, const std::string& what) {
  if (value > std::numeric_limits<uint32_t>::max()) {
    throw std::length_error("zipwriter: " + what + " needs zip64, which is not written");
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

std::vector<uint8_t> WriteZip(const std::vector<Member>& members) {
  if (members.size() > std::numeric_limits<uint16_t>::max()) {
    throw std::length_error("zipwriter: more than 65535 members need zip64");
  }
  struct Written {
    uint32_t crc, compressed_size, uncompressed_size, offset;
  };
  std::vector<Written> written;
  std::vector<uint8_t> out;
  Bytes bytes(out);

  for (const Member& m : members) {
    if (m.name.size() > std::numeric_limits<uint16_t>::max()) {
      throw std::length_error("zipwriter: member name longer than 65535 bytes");
    }
    const std::vector<uint8_t> packed =
        m.method == kMethodDeflate ? Deflate(m.data, m.level, m.strategy) : std::vector<uint8_t>();
    // A reference avoids copying stored data. Methods other than deflate keep their number in the
    // headers while the body stays unchanged.
    const std::vector<uint8_t>& body = m.method == kMethodDeflate ? packed : m.data;
    // The offset is taken before the local header is appended. With 30 fixed header bytes, a first
    // member with a 5-byte name and 10 stored bytes puts the second at offset 45.
    const Written w{m.crc_override.value_or(Crc32(m.data)), CheckedU32(body.size(), m.name),
                    CheckedU32(m.data.size(), m.name), CheckedU32(out.size(), "archive")};
    written.push_back(w);

    bytes.U32(kLocalHeaderSignature);
    bytes.U16(m.version_needed);
    bytes.U16(m.flags);
    bytes.U16(m.method);
    bytes.U16(m.dos_time);
    bytes.U16(m.dos_date);
    bytes.U32(w.crc);
    bytes.U32(w.compressed_size);
    bytes.U32(w.uncompressed_size);
    bytes.U16(static_cast<uint16_t>(m.name.size()));
    bytes.U16(0);  // extra field length
    bytes.Append(m.name.data(), m.name.size());
    bytes.Append(body.data(), body.size());
  }

  const uint32_t directory_offset = CheckedU32(out.size(), "archive");
  for (size_t i = 0; i < members.size(); ++i) {
    const Member& m = members[i];
    const Written& w = written[i];
    bytes.U32(kCentralHeaderSignature);
    bytes.U16(m.version_made_by);
    bytes.U16(m.version_needed);
    bytes.U16(m.flags);
    bytes.U16(m.method);
    bytes.U16(m.dos_time);
    bytes.U16(m.dos_date);
    bytes.U32(w.crc);
    bytes.U32(w.compressed_size);
    bytes.U32(w.uncompressed_size);
    bytes.U16(static_cast<uint16_t>(m.name.size()));
    bytes.U16(0);  // extra field length
    bytes.U16(0);  // comment length
    bytes.U16(0);  // disk number start
    bytes.U16(m.text ? 1 : 0);
    bytes.U32(m.external_attributes);
    bytes.U32(w.offset);
    bytes.Append(m.name.data(), m.name.size());
  }
  // Measured before the end record is appended, so it spans the central entries alone.
  const uint32_t directory_size = CheckedU32(out.size() - directory_offset, "directory");

  const auto count = static_cast<uint16_t>(members.size());
  bytes.U32(kEndRecordSignature);
  bytes.U16(0);  // this disk
  bytes.U16(0);  // disk where the directory starts
  bytes.U16(count);
  bytes.U16(count);
  bytes.U32(directory_size);
  bytes.U32(directory_offset);
  bytes.U16(0);  // comment length
  // Called only for its exception: the end record itself may push the total past 32 bits.
  CheckedU32(out.size(), "archive");
  return out;
}

// Packs years since 1980 into the top 7 bits, then 4 bits of month and 5 of day: 1996-09-01 gives
// 16 << 9 | 9 << 5 | 1 = 0x2121. Out-of-range values wrap within their own field, so 1979 is
// stored as 127.
uint16_t DosDate(int year, int month, int day) {
  // Fields are packed as given, unchecked, so that tests can store impossible dates.
  return static_cast<uint16_t>((((year - 1980) & 0x7F) << 9) | ((month & 0x0F) << 5) |
                               (day & 0x1F));
}

// Hours take 5 bits, minutes 6 and halved seconds 5, so odd seconds round down: 13:45:31 stores 15
// for the seconds and gives 0x6DAF.
uint16_t DosTime(int hour, int minute, int second) {
  return static_cast<uint16_t>(((hour & 0x1F) << 11) | ((minute & 0x3F) << 5) |
                               ((second / 2) & 0x1F));
}

}  // namespace zipwriter
