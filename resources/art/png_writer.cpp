/*
 * Encodes pixels in three steps: each row gets a filter that makes it easier to compress, zlib
 * packs all filtered rows as one stream, and the result is wrapped in chunks with their lengths
 * and checksums. EncodePng checks the buffer size before the helpers index into it, and throws on
 * a mismatch or a compression error instead of returning a partial file.
 */
#include "resources/art/png_writer.h"

#include <zlib.h>

#include <array>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace art {
namespace {

constexpr size_t kChannels = 4;

// PNG stores its integers most significant byte first.
void PutBigEndian32(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value >> 24));
  out.push_back(static_cast<uint8_t>(value >> 16));
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

void PutChunk(std::vector<uint8_t>& out, std::string_view type, const std::vector<uint8_t>& data) {
  PutBigEndian32(out, static_cast<uint32_t>(data.size()));
  // The length counts only the data, but the checksum covers the type and the data, so it starts
  // here. An empty chunk still has its four type bytes checksummed.
  const size_t type_at = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc =
      crc32(crc32(0, nullptr, 0), &out[type_at], static_cast<uInt>(out.size() - type_at));
  PutBigEndian32(out, static_cast<uint32_t>(crc));
}

// Picks the neighbour closest to left + up - up_left. For 10, 20 and 15 the estimate is 15, so
// up_left wins. Ties go to left, then up; a decoder uses the same order, so changing it would
// corrupt the picture.
uint8_t Paeth(int left, int up, int up_left) {
  const int estimate = left + up - up_left;
  const int to_left = std::abs(estimate - left);
  const int to_up = std::abs(estimate - up);
  const int to_up_left = std::abs(estimate - up_left);
  if (to_left <= to_up && to_left <= to_up_left) return static_cast<uint8_t>(left);
  if (to_up <= to_up_left) return static_cast<uint8_t>(up);
  return static_cast<uint8_t>(up_left);
}

// One row filtered with filter `type` (0 none, 1 sub, 2 up, 3 average, 4 Paeth).
void FilterRow(int type, const uint8_t* row, const uint8_t* prior, size_t stride, uint8_t* out) {
  for (size_t i = 0; i < stride; ++i) {
    // The neighbour is the same channel one pixel back, unfiltered; the first pixel has none and
    // uses 0.
    const int left = i >= kChannels ? row[i - kChannels] : 0;
    const int up = prior[i];
    const int up_left = i >= kChannels ? prior[i - kChannels] : 0;
    int predictor = 0;
    switch (type) {
      case 1:
        predictor = left;
        break;
      case 2:
        predictor = up;
        break;
      case 3:
        predictor = (left + up) / 2;
        break;
      case 4:
        predictor = Paeth(left, up, up_left);
        break;
      default:
        break;
    }
    // Wraps modulo 256: 5 - 10 is stored as 251, and a decoder's addition wraps back to 5.
    out[i] = static_cast<uint8_t>(row[i] - predictor);
  }
}

// The usual heuristic: the filter whose output, read as signed bytes, sums smallest.
std::vector<uint8_t> FilterRows(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
  const size_t stride = size_t{width} * kChannels;
  std::vector<uint8_t> filtered;
  filtered.reserve((stride + 1) * height);
  // Stands in for the row above the first one, which PNG defines as zeros.
  const std::vector<uint8_t> zero_row(stride, 0);
  std::vector<uint8_t> candidate(stride), best(stride);
  for (size_t y = 0; y < height; ++y) {
    const uint8_t* row = &rgba[y * stride];
    const uint8_t* prior = y == 0 ? zero_row.data() : row - stride;
    uint64_t best_cost = UINT64_MAX;
    int best_type = 0;
    for (int type = 0; type <= 4; ++type) {
      FilterRow(type, row, prior, stride, candidate.data());
      uint64_t cost = 0;
      // Read as signed, 251 is -5 and costs 5, so small differences in either direction count as
      // cheap.
      for (uint8_t b : candidate) cost += static_cast<uint64_t>(std::abs(static_cast<int8_t>(b)));
      // Ties keep the lower filter type. Type 0 is always taken first, so best is filled anew for
      // every row.
      if (cost < best_cost) {
        best_cost = cost;
        best_type = type;
        // The swap leaves old bytes in candidate, which the next FilterRow call overwrites
        // completely.
        best.swap(candidate);
      }
    }
    filtered.push_back(static_cast<uint8_t>(best_type));
    filtered.insert(filtered.end(), best.begin(), best.end());
  }
  return filtered;
}

}  // namespace

std::vector<uint8_t> EncodePng(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
  if (width == 0 || height == 0 || rgba.size() != size_t{width} * height * kChannels)
    throw std::invalid_argument("EncodePng: pixel buffer does not match the size");
  const std::vector<uint8_t> filtered = FilterRows(width, height, rgba);
  // The worst-case size serves as the capacity; compress2 replaces it with the real length, to
  // which the buffer is then cut.
  uLongf packed_size = compressBound(static_cast<uLong>(filtered.size()));
  std::vector<uint8_t> packed(packed_size);
  if (compress2(packed.data(), &packed_size, filtered.data(), static_cast<uLong>(filtered.size()),
                Z_BEST_COMPRESSION) != Z_OK)
    throw std::runtime_error("EncodePng: compression failed");
  packed.resize(packed_size);

  std::vector<uint8_t> header;
  PutBigEndian32(header, width);
  PutBigEndian32(header, height);
  header.insert(header.end(),
                {8, 6, 0, 0, 0});  // depth 8, RGBA, deflate, filter set 0, no interlace

  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The format requires the header chunk first and the empty IEND chunk last.
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", packed);
  PutChunk(png, "IEND", {});
  return png;
}

}  // namespace art
