/*
 * Exercises glyph decoding, cropping and resizing on images built in memory. FourBitBitmap
 * assembles a whole BMP file through Put16 and Put32, and the decoding tests hand it, intact or
 * damaged, to DecodeGlyphBitmap. Results are read back through Pixel, which relies on four bytes
 * per pixel in red, green, blue, alpha order with no padding between rows. The resize test fills
 * an RgbaImage by hand instead.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gui/bitmap.h"

namespace gui {
namespace {

// Stores the low byte first, as BMP fields require, and drops bits above the low 16.
void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(v & 0xFF);
  b.push_back((v >> 8) & 0xFF);
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// A 4-bit bottom-up bitmap file of `width` × `rows.size()`, rows given top-down as palette
// indices; the palette is olive, black, yellow, white.
std::vector<uint8_t> FourBitBitmap(uint32_t width, const std::vector<std::vector<uint8_t>>& rows) {
  const uint32_t height = static_cast<uint32_t>(rows.size());
  // Rows are padded to whole 32-bit units: width 4 needs 16 bits, and (16 + 31) / 32 * 4 gives 4
  // bytes, of which 2 hold pixels.
  const uint32_t stride = ((width * 4 + 31) / 32) * 4;
  const uint32_t palette_size = 16 * 4;
  const uint32_t offset = 14 + 40 + palette_size;
  std::vector<uint8_t> b{'B', 'M'};
  Put32(b, offset + stride * height);
  Put32(b, 0);
  Put32(b, offset);
  Put32(b, 40);
  Put32(b, width);
  Put32(b, height);
  Put16(b, 1);
  Put16(b, 4);
  for (int i = 0; i < 6; ++i) Put32(b, 0);  // compression .. colours important
  const uint8_t colours[4][3] = {{128, 128, 0}, {0, 0, 0}, {255, 255, 0}, {255, 255, 255}};
  for (int i = 0; i < 16; ++i) {
    const uint8_t* c = colours[i % 4];
    b.insert(b.end(), {c[2], c[1], c[0], 0});  // blue, green, red, reserved
  }
  for (uint32_t y = height; y-- > 0;) {  // bottom row first
    std::vector<uint8_t> row(stride, 0);
    // An even x goes into the high half of its byte, so the row 1, 2, 3, 1 is stored as 0x12 0x31.
    for (uint32_t x = 0; x < width; ++x) row[x / 2] |= rows[y][x] << (x % 2 ? 0 : 4);
    b.insert(b.end(), row.begin(), row.end());
  }
  return b;
}

const uint8_t* Pixel(const RgbaImage& image, uint32_t x, uint32_t y) {
  return &image.pixels[(y * image.width + x) * 4];
}

TEST(GuiGlyphBitmap, BottomLeftColourIsTransparentAndRowsComeOutTopDown) {
  const auto bytes = FourBitBitmap(4, {{1, 2, 3, 1},  //
                                       {0, 0, 2, 0}});
  const auto image = DecodeGlyphBitmap(bytes);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 4u);
  EXPECT_EQ(image->height, 2u);
  const uint8_t* black = Pixel(*image, 0, 0);
  EXPECT_EQ((std::vector<uint8_t>(black, black + 4)), (std::vector<uint8_t>{0, 0, 0, 255}));
  const uint8_t* yellow = Pixel(*image, 1, 0);
  EXPECT_EQ((std::vector<uint8_t>(yellow, yellow + 4)), (std::vector<uint8_t>{255, 255, 0, 255}));
  EXPECT_EQ(Pixel(*image, 0, 1)[3], 0);  // olive, the bottom-left colour
  // Transparency goes by colour, not position: this pixel is far from the corner but has the same
  // olive.
  EXPECT_EQ(Pixel(*image, 3, 1)[3], 0);
  EXPECT_EQ(Pixel(*image, 2, 1)[3], 255);

  // Two images side by side: the left one is cut out.
  const RgbaImage left = Crop(*image, 0, 0, 2, 2);
  EXPECT_EQ(left.width, 2u);
  EXPECT_EQ(Pixel(left, 1, 0)[0], 255);
}

TEST(GuiGlyphBitmap, RefusesWhatItCannotRead) {
  auto good = FourBitBitmap(2, {{1, 2}});
  auto truncated = good;
  // The lost byte is only row padding, since width 2 fills one byte of a 4-byte row; that still
  // counts as truncated.
  truncated.resize(truncated.size() - 1);
  auto compressed = good;
  compressed[30] = 2;  // BI_RLE4
  auto not_bmp = good;
  not_bmp[0] = 'X';
  auto zero_width = good;
  // Offset 18 is the low byte of the width; the width is 2, so clearing it makes the whole field
  // 0.
  zero_width[18] = 0;
  for (const auto* bytes : {&truncated, &compressed, &not_bmp, &zero_width}) {
    EXPECT_FALSE(DecodeGlyphBitmap(*bytes));
  }
  EXPECT_FALSE(DecodeGlyphBitmap({}));
  // The unmodified file must decode, which shows that each refusal above comes from its one
  // changed byte or length.
  EXPECT_TRUE(DecodeGlyphBitmap(good));
}

TEST(GuiGlyphBitmap, ResizeKeepsColourOfOpaquePixelsNextToTransparentOnes) {
  RgbaImage image;
  image.width = 2;
  image.height = 1;
  image.pixels = {255, 0, 0, 255, 0, 255, 0, 0};  // opaque red, transparent green
  const RgbaImage big = Resize(image, 4, 2);
  ASSERT_EQ(big.pixels.size(), 4u * 2 * 4);
  for (uint32_t x = 0; x < 4; ++x) {
    const uint8_t* p = Pixel(big, x, 0);
    if (p[3] > 0) {
      EXPECT_EQ(p[0], 255) << x;  // no green bleeds in from the transparent pixel
      EXPECT_EQ(p[1], 0) << x;
    }
  }
  EXPECT_EQ(Pixel(big, 0, 0)[3], 255);
  EXPECT_EQ(Pixel(big, 3, 0)[3], 0);
}

}  // namespace
}  // namespace gui
