// Decodes the PNG images the program carries (button glyphs, the icon). Portable: no
// Windows header. Enough of PNG for our own images: 8 bits per channel, RGBA or RGB, not
// interlaced, any of the five row filters. Everything else is refused with a reason.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace gui {

// Straight (not premultiplied) RGBA, 4 bytes a pixel, rows top-down without padding.
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};

// Largest width or height accepted, so that a damaged header cannot ask for gigabytes.
inline constexpr uint32_t kMaxPngSide = 4096;

// The decoded image, or nothing when the bytes are not a PNG this decoder supports or are
// damaged (bad signature, chunk CRC, zlib stream, too little or too much image data). When
// `why` is given it receives a short English reason for the refusal (for logs and tests,
// never shown to the user). RGB images come out with alpha 255.
std::optional<RgbaImage> DecodePng(std::span<const uint8_t> bytes, std::string* why = nullptr);

// The width and height in a PNG file's header (the IHDR chunk that must come first), read
// without checking or decoding anything else; nothing when `bytes` do not start that way.
struct PngSize {
  uint32_t width = 0;
  uint32_t height = 0;
};
std::optional<PngSize> PeekPngSize(std::span<const uint8_t> bytes);

// The image as premultiplied BGRA, the layout a 32-bit top-down DIB section needs for
// AlphaBlend. Same size and row order as the input.
std::vector<uint8_t> ToPremultipliedBgra(const RgbaImage& image);

}  // namespace gui
