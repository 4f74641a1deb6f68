/*
 * Decodes a PNG held in memory into RGBA pixels and converts those for blending. DecodePng walks
 * the chunks and joins the IDAT data; Inflate expands that into rows, each led by a filter byte,
 * and Unfilter turns the rows into raw pixels, with alpha added last for RGB. ParseHeader runs on
 * the first chunk, and the later steps size their buffers by the limits it enforces. A refusal at
 * any step of decoding ends it without an image, with the reason passed on by Refuse.
 */
#include "gui/png.h"

#include "base/byte_order.h"

#include <zlib.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace gui {
namespace {

constexpr std::array<uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr size_t kChunkOverhead = 12;  // length, type, CRC
// Two 4-byte sides and five single-byte fields.
constexpr size_t kHeaderLength = 13;
constexpr uint8_t kColourRgb = 2;
constexpr uint8_t kColourRgba = 6;

// Unscoped, so that the names serve as case labels for the raw filter byte in Unfilter without a
// cast.
enum Filter : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

struct Header {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 0;  // 3 for RGB, 4 for RGBA
};

// Fills `why` (when given) and returns nothing, so that every refusal is one line.
std::nullopt_t Refuse(std::string* why, std::string_view reason) {
  if (why) *why = reason;
  return std::nullopt;
}

// Reads 13 bytes from `data` without checking for them; DecodePng compares the chunk length with
// kHeaderLength before the call.
std::optional<Header> ParseHeader(const uint8_t* data, std::string* why) {
  Header header;
  header.width = base::GetBigEndian32(data);
  header.height = base::GetBigEndian32(data + 4);
  const uint8_t bit_depth = data[8], colour_type = data[9];
  const uint8_t compression = data[10], filter_method = data[11], interlace = data[12];
  if (header.width == 0 || header.height == 0) return Refuse(why, "empty image");
  // A side of exactly 4096 still passes. With four channels the filtered rows then take at most
  // 16385 × 4096 = 67,112,960 bytes, which fits the uInt counter in Inflate.
  if (header.width > kMaxPngSide || header.height > kMaxPngSide)
    return Refuse(why, "image too large");
  if (bit_depth != 8) return Refuse(why, "unsupported bit depth");
  if (colour_type != kColourRgb && colour_type != kColourRgba)
    return Refuse(why, "unsupported colour type");
  if (compression != 0 || filter_method != 0)
    return Refuse(why, "unknown compression or filter method");
  if (interlace != 0) return Refuse(why, "interlaced images are not supported");
  header.channels = colour_type == kColourRgba ? 4 : 3;
  return header;
}

// Inflates the zlib stream into exactly `expected` bytes: a stream that ends early, runs
// longer or is damaged is refused.
bool Inflate(const std::vector<uint8_t>& compressed, std::vector<uint8_t>& out, size_t expected,
             std::string* why) {
  out.assign(expected, 0);
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) {
    Refuse(why, "zlib initialisation failed");
    return false;
  }
  stream.next_in = const_cast<Bytef*>(compressed.data());
  stream.avail_in = static_cast<uInt>(compressed.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  int result = inflate(&stream, Z_FINISH);
  // Must be taken before the probe below, which overwrites avail_out.
  size_t produced = expected - stream.avail_out;
  if (result == Z_BUF_ERROR && stream.avail_out == 0) {
    // The output is full but the stream has not ended yet: it may hold only its end
    // marker, or more rows than the header announced.
    uint8_t probe = 0;
    stream.next_out = &probe;
    stream.avail_out = 1;
    result = inflate(&stream, Z_FINISH);
    if (stream.avail_out == 0) {
      inflateEnd(&stream);
      Refuse(why, "too much image data");
      return false;
    }
  }
  inflateEnd(&stream);
  // Z_BUF_ERROR at this point means that zlib ran out of input, since a full output has been dealt
  // with above.
  if (result != Z_STREAM_END) {
    Refuse(why, result == Z_BUF_ERROR ? "image data ends early" : "damaged image data");
    return false;
  }
  // A stream can end properly and still hold fewer bytes than the header calls for.
  if (produced != expected) {
    Refuse(why, "too little image data");
    return false;
  }
  return true;
}

// Picks the neighbour closest to left + up - up_left. The order of the comparisons settles ties
// and must match the encoder's: with left 11, up 8 and up_left 10 the estimate is 9, up and
// up_left are both 1 away, and up wins with 8.
uint8_t Paeth(int left, int up, int up_left) {
  const int estimate = left + up - up_left;
  const int to_left = std::abs(estimate - left);
  const int to_up = std::abs(estimate - up);
  const int to_up_left = std::abs(estimate - up_left);
  if (to_left <= to_up && to_left <= to_up_left) return static_cast<uint8_t>(left);
  if (to_up <= to_up_left) return static_cast<uint8_t>(up);
  return static_cast<uint8_t>(up_left);
}

// Reverses the row filters in place. `rows` holds, per row, the filter byte and the
// filtered bytes; `pixels` receives the raw rows.
bool Unfilter(const std::vector<uint8_t>& rows, const Header& header, std::vector<uint8_t>& pixels,
              std::string* why) {
  const size_t bpp = header.channels;
  const size_t stride = header.width * bpp;
  pixels.assign(stride * header.height, 0);
  const std::vector<uint8_t> zero_row(stride, 0);
  for (size_t y = 0; y < header.height; ++y) {
    const uint8_t filter = rows[y * (stride + 1)];
    const uint8_t* in = &rows[y * (stride + 1) + 1];
    uint8_t* row = &pixels[y * stride];
    // The first row has nothing above it, so its neighbours there count as zero.
    const uint8_t* prior = y == 0 ? zero_row.data() : row - stride;
    for (size_t i = 0; i < stride; ++i) {
      // Neighbours come from the restored bytes in `row` and `prior`, not from `in`, so rows must
      // be handled top-down and bytes left to right.
      const int left = i >= bpp ? row[i - bpp] : 0;
      const int up = prior[i];
      const int up_left = i >= bpp ? prior[i - bpp] : 0;
      int predictor;
      switch (filter) {
        case kNone:
          predictor = 0;
          break;
        case kSub:
          predictor = left;
          break;
        case kUp:
          predictor = up;
          break;
        case kAverage:
          predictor = (left + up) / 2;
          break;
        case kPaeth:
          predictor = Paeth(left, up, up_left);
          break;
        default:
          Refuse(why, "unknown row filter");
          return false;
      }
      // The cast wraps the sum modulo 256, as the filters require: 200 + 100 gives 44.
      row[i] = static_cast<uint8_t>(in[i] + predictor);
    }
  }
  return true;
}

}  // namespace

std::optional<RgbaImage> DecodePng(std::span<const uint8_t> bytes, std::string* why) {
  if (bytes.size() < kSignature.size() ||
      std::memcmp(bytes.data(), kSignature.data(), kSignature.size()) != 0)
    return Refuse(why, "not a PNG file");

  std::optional<Header> header;
  std::vector<uint8_t> compressed;
  bool ended = false;
  size_t pos = kSignature.size();
  while (!ended) {
    if (bytes.size() - pos < kChunkOverhead) return Refuse(why, "truncated file");
    const uint32_t length = base::GetBigEndian32(&bytes[pos]);
    // Comparing by subtraction means a huge length cannot wrap around in a sum. Together with the
    // check above it keeps `pos` within `bytes`, so the subtraction at the top of the loop never
    // goes below zero.
    if (length > bytes.size() - pos - kChunkOverhead) return Refuse(why, "truncated file");
    const uint8_t* type = &bytes[pos + 4];
    const uint8_t* data = type + 4;
    const uint32_t stored_crc = base::GetBigEndian32(data + length);
    // The CRC covers the type and the data but not the length field, hence 4 + length. The inner
    // call yields zlib's starting value.
    if (crc32(crc32(0, nullptr, 0), type, 4 + length) != stored_crc)
      return Refuse(why, "chunk CRC mismatch");
    const std::string_view name(reinterpret_cast<const char*>(type), 4);
    pos += kChunkOverhead + length;

    if (!header) {
      // The header is empty only for the first chunk, so this forces IHDR to lead the file.
      if (name != "IHDR" || length != kHeaderLength) return Refuse(why, "missing image header");
      header = ParseHeader(data, why);
      if (!header) return std::nullopt;
    } else if (name == "IDAT") {
      // One zlib stream may be split across IDAT chunks at any byte, so the pieces are joined
      // before inflating.
      compressed.insert(compressed.end(), data, data + length);
    } else if (name == "IEND") {
      ended = true;
    } else if (name == "IHDR") {
      return Refuse(why, "second image header");
    } else if ((name[0] & 0x20) == 0 && name != "PLTE") {
      // An unknown critical chunk changes how the image must be read.
      return Refuse(why, "unsupported critical chunk");
    }
  }
  if (compressed.empty()) return Refuse(why, "no image data");

  // Bytes of a row without its filter byte, which the + 1 below adds: two RGB pixels make 6, and 7
  // in the inflated data.
  const size_t stride = size_t{header->width} * header->channels;
  std::vector<uint8_t> rows;
  if (!Inflate(compressed, rows, (stride + 1) * header->height, why)) return std::nullopt;
  std::vector<uint8_t> raw;
  if (!Unfilter(rows, *header, raw, why)) return std::nullopt;

  RgbaImage image{header->width, header->height, {}};
  if (header->channels == 4) {
    image.pixels = std::move(raw);
    return image;
  }
  image.pixels.resize(size_t{header->width} * header->height * 4);
  for (size_t i = 0, j = 0; i < raw.size(); i += 3, j += 4) {
    image.pixels[j] = raw[i];
    image.pixels[j + 1] = raw[i + 1];
    image.pixels[j + 2] = raw[i + 2];
    image.pixels[j + 3] = 255;
  }
  return image;
}

std::optional<PngSize> PeekPngSize(std::span<const uint8_t> bytes) {
  constexpr uint8_t kHeaderType[] = {'I', 'H', 'D', 'R'};
  const size_t at = kSignature.size();  // the chunk's length, type, then width and height
  if (bytes.size() < at + 16 ||
      std::memcmp(bytes.data(), kSignature.data(), kSignature.size()) != 0 ||
      std::memcmp(bytes.data() + at + 4, kHeaderType, sizeof kHeaderType) != 0) {
    return std::nullopt;
  }
  // The width lies at byte 16 of the file and the height at byte 20. Neither is held to the limits
  // of ParseHeader, so a side may be zero or above kMaxPngSide.
  return PngSize{base::GetBigEndian32(bytes.data() + at + 8),
                 base::GetBigEndian32(bytes.data() + at + 12)};
}

std::vector<uint8_t> ToPremultipliedBgra(const RgbaImage& image) {
  std::vector<uint8_t> out(image.pixels.size());
  for (size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    const unsigned alpha = image.pixels[i + 3];
    // Rounded division by 255 keeps opaque pixels exact and fully transparent ones black.
    auto scale = [alpha](unsigned c) { return static_cast<uint8_t>((c * alpha + 127) / 255); };
    // Red and blue change places here and two lines below. A colour of 200 at alpha 128 becomes
    // (25600 + 127) / 255 = 100.
    out[i] = scale(image.pixels[i + 2]);
    out[i + 1] = scale(image.pixels[i + 1]);
    out[i + 2] = scale(image.pixels[i]);
    out[i + 3] = static_cast<uint8_t>(alpha);
  }
  return out;
}

}  // namespace gui
