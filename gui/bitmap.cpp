/*
 * Turns the bytes of a bitmap file into RGBA pixels and cuts or resamples such images. Pixels are
 * four bytes in the order red, green, blue, alpha, rows run from top to bottom without padding,
 * and pixel x, y starts at (y * width + x) * 4. The functions share no state and leave their input
 * untouched. Decoding gives alpha 0 or 255 only; values in between first arise in Resize.
 */
#include "gui/bitmap.h"

#include <algorithm>
#include <cmath>

namespace gui {

namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr size_t kInfoHeaderSize = 40;
// Bounds the memory a header can ask for: 4096 × 4096 pixels of four bytes are 64 MiB.
constexpr uint32_t kMaxBitmapSide = 4096;

uint32_t ReadU16(std::span<const uint8_t> b, size_t at) {
  return b[at] | (b[at + 1] << 8);
}
// Little-endian. The top byte is widened before the shift, since as an int a byte of 128 or more
// would be shifted into the sign bit. The caller checks the range.
uint32_t ReadU32(std::span<const uint8_t> b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}

}  // namespace

std::optional<RgbaImage> DecodeGlyphBitmap(std::span<const uint8_t> bytes) {
  // This one length check covers all the fixed header reads below; the last of them ends at byte
  // 49 of 54.
  if (bytes.size() < kFileHeaderSize + kInfoHeaderSize || bytes[0] != 'B' || bytes[1] != 'M') {
    return std::nullopt;
  }
  const uint32_t pixel_offset = ReadU32(bytes, 10);
  const uint32_t header_size = ReadU32(bytes, 14);
  const int32_t width = static_cast<int32_t>(ReadU32(bytes, 18));
  const int32_t raw_height = static_cast<int32_t>(ReadU32(bytes, 22));
  const uint32_t bits = ReadU16(bytes, 28);
  const uint32_t compression = ReadU32(bytes, 30);
  uint32_t colours_used = ReadU32(bytes, 46);
  // A negative height marks a top-down bitmap. INT32_MIN has no positive counterpart, so it is
  // refused before the negation below.
  if (header_size < kInfoHeaderSize || compression != 0 || width <= 0 || raw_height == 0 ||
      raw_height == INT32_MIN) {
    return std::nullopt;
  }
  const bool bottom_up = raw_height > 0;
  const uint32_t height = static_cast<uint32_t>(bottom_up ? raw_height : -raw_height);
  if (static_cast<uint32_t>(width) > kMaxBitmapSide || height > kMaxBitmapSide) return std::nullopt;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return std::nullopt;
  const size_t palette_at = kFileHeaderSize + header_size;
  // A count of zero stands for the full palette, such as 256 entries at 8 bits. Each entry takes
  // four bytes: blue, green, red and one that is ignored.
  if (bits <= 8 && colours_used == 0) colours_used = 1u << bits;
  if (bits <= 8 &&
      (colours_used > (1u << bits) || palette_at + 4ull * colours_used > bytes.size())) {
    return std::nullopt;
  }
  // Stored rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, so 16 bytes.
  const size_t stride = ((static_cast<size_t>(width) * bits + 31) / 32) * 4;
  // The offset is compared first so that the subtraction cannot wrap.
  if (pixel_offset > bytes.size() || bytes.size() - pixel_offset < stride * height) {
    return std::nullopt;
  }

  RgbaImage image;
  image.width = static_cast<uint32_t>(width);
  image.height = height;
  image.pixels.resize(size_t{image.width} * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    const size_t row = pixel_offset + stride * (bottom_up ? height - 1 - y : y);
    for (uint32_t x = 0; x < image.width; ++x) {
      uint8_t r, g, b;
      if (bits == 24) {
        b = bytes[row + 3 * x];
        g = bytes[row + 3 * x + 1];
        r = bytes[row + 3 * x + 2];
      } else {
        const size_t bit = size_t{x} * bits;
        // The leftmost pixel sits in the highest bits. At 4 bits, x = 3 gives bit 12: byte 1,
        // shift 0, the low half.
        const uint32_t index = (bytes[row + bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        // The palette may be shorter than the index range; one bad index rejects the whole bitmap.
        if (index >= colours_used) return std::nullopt;
        b = bytes[palette_at + 4 * index];
        g = bytes[palette_at + 4 * index + 1];
        r = bytes[palette_at + 4 * index + 2];
      }
      uint8_t* out = &image.pixels[(size_t{y} * image.width + x) * 4];
      out[0] = r;
      out[1] = g;
      out[2] = b;
      out[3] = 255;
    }
  }
  // The bottom-left pixel names the transparent colour.
  const uint8_t* key = &image.pixels[size_t{height - 1} * image.width * 4];
  const uint8_t kr = key[0], kg = key[1], kb = key[2];
  // Every pixel of the key colour is cleared, wherever it lies, and keeps its colour bytes.
  for (size_t i = 0; i < image.pixels.size(); i += 4) {
    if (image.pixels[i] == kr && image.pixels[i + 1] == kg && image.pixels[i + 2] == kb) {
      image.pixels[i + 3] = 0;
    }
  }
  return image;
}

RgbaImage Crop(const RgbaImage& image, uint32_t left, uint32_t top, uint32_t width,
               uint32_t height) {
  RgbaImage out;
  if (left >= image.width || top >= image.height) return out;
  // Subtracting from the image's side avoids overflow in left + width: 20 wanted at 30 of 40
  // leaves 10.
  out.width = std::min(width, image.width - left);
  out.height = std::min(height, image.height - top);
  out.pixels.resize(size_t{out.width} * out.height * 4);
  for (uint32_t y = 0; y < out.height; ++y) {
    const auto from = image.pixels.begin() + ((size_t{top} + y) * image.width + left) * 4;
    std::copy(from, from + size_t{out.width} * 4, out.pixels.begin() + size_t{y} * out.width * 4);
  }
  return out;
}

RgbaImage Resize(const RgbaImage& image, uint32_t width, uint32_t height) {
  if (width == image.width && height == image.height) return image;
  RgbaImage out;
  out.width = width;
  out.height = height;
  out.pixels.resize(size_t{width} * height * 4);
  // An empty source gives a fully transparent result; below, its side minus one would wrap.
  if (image.width == 0 || image.height == 0) return out;
  auto at = [&](uint32_t x, uint32_t y) {
    return &image.pixels[(size_t{y} * image.width + x) * 4];
  };
  for (uint32_t y = 0; y < height; ++y) {
    // Pixel centres are mapped onto each other. From 2 rows to 4, the rows fall at -0.25, 0.25,
    // 0.75 and 1.25, and the clamp makes the outer ones 0 and 1.
    const double sy = std::clamp((y + 0.5) * image.height / height - 0.5, 0.0, image.height - 1.0);
    const uint32_t y0 = static_cast<uint32_t>(sy);
    const uint32_t y1 = std::min(y0 + 1, image.height - 1);
    const double fy = sy - y0;
    for (uint32_t x = 0; x < width; ++x) {
      const double sx = std::clamp((x + 0.5) * image.width / width - 0.5, 0.0, image.width - 1.0);
      const uint32_t x0 = static_cast<uint32_t>(sx);
      const uint32_t x1 = std::min(x0 + 1, image.width - 1);
      const double fx = sx - x0;
      const uint8_t* p[4] = {at(x0, y0), at(x1, y0), at(x0, y1), at(x1, y1)};
      const double w[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
      double alpha = 0, colour[3] = {0, 0, 0};
      for (int k = 0; k < 4; ++k) {
        // Colour counts by its alpha: an opaque red of 200 half mixed with a transparent pixel
        // stays 200, with alpha 128.
        const double a = w[k] * p[k][3];
        alpha += a;
        for (int c = 0; c < 3; ++c) colour[c] += a * p[k][c];
      }
      uint8_t* o = &out.pixels[(size_t{y} * width + x) * 4];
      for (int c = 0; c < 3; ++c) {
        o[c] = alpha > 0 ? static_cast<uint8_t>(std::lround(colour[c] / alpha)) : 0;
      }
      o[3] = static_cast<uint8_t>(std::lround(alpha));
    }
  }
  return out;
}

}  // namespace gui
