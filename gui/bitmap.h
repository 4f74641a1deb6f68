// Small image helpers for the button glyphs. Portable: no Windows header.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "gui/png.h"

namespace gui {

// Decodes an uncompressed Windows bitmap file (BITMAPFILEHEADER + BITMAPINFOHEADER, 1, 4 or
// 8 bits per pixel with a palette, or 24 bits), bottom-up or top-down. The colour of the
// bottom-left pixel becomes transparent (alpha 0), as for a speed button's glyph; every
// other pixel is opaque. Nothing when the bytes are not such a bitmap.
std::optional<RgbaImage> DecodeGlyphBitmap(std::span<const uint8_t> bytes);

// The part of `image` at `left`, `top` of `width` × `height` (clipped to the image).
RgbaImage Crop(const RgbaImage& image, uint32_t left, uint32_t top, uint32_t width,
               uint32_t height);

// `image` resized to `width` × `height` (bilinear, with alpha weighting so that transparent
// pixels do not bleed their colour).
RgbaImage Resize(const RgbaImage& image, uint32_t width, uint32_t height);

}  // namespace gui
