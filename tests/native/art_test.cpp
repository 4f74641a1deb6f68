// The pictures the art generator draws for the Windows build (the native build's art/
// folder): formats the executable's resources depend on, and the looks the window needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <array>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "gui/png.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened is a non-fatal failure and yields an empty vector, so the tests
// that index the bytes first assert a size.
Bytes ReadArt(const std::string& name) {
  const std::string path = std::string(INSTALACE_BINARY_DIR) + "/art/" + name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path << " is missing: build the target `art` first";
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// PNG stores its numbers with the highest byte first. Each byte is widened to 32 bits before its
// shift, because a byte of 128 or more moved up by 24 would not fit a signed int. There is no
// bounds check: the caller makes sure that at + 4 is within the data.
uint32_t BigEndian32(const Bytes& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}
// Starts at the highest byte and shifts it up as lower ones join, the order of both BMP and ICO
// fields. The bytes 76 01 (hex) with size 2 give 1, then 1 << 8 | 0x76 = 374. A size above 4 would
// push bytes out of the result.
uint32_t LittleEndian(const Bytes& b, size_t at, int size) {
  uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = v << 8 | b[at + i];
  return v;
}

std::vector<std::string> ChunkTypes(const Bytes& png) {
  std::vector<std::string> types;
  // Skips the 8-byte signature. A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte
  // checksum, so 12 bytes plus its data: IHDR with 13 data bytes moves the position from 8 to 33.
  // The loop ends when fewer than 12 bytes are left.
  for (size_t at = 8; at + 12 <= png.size(); at += 12 + BigEndian32(png, at))
    types.emplace_back(png.begin() + at + 4, png.begin() + at + 8);
  return types;
}

// Pixels lie row after row from the top, four bytes each with alpha last. The coordinates are not
// checked, so they must be inside the image.
uint8_t Alpha(const gui::RgbaImage& image, uint32_t x, uint32_t y) {
  return image.pixels[(size_t{y} * image.width + x) * 4 + 3];
}

TEST(Art, IconIsOneLargeRgbaPngInOneDataChunk) {
  const Bytes png = ReadArt("mainicon.png");
  // The signature (8) and the IHDR chunk (25) make 33 bytes. Stopping here on a shorter file keeps
  // the fixed offsets below, up to 28, in range.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(BigEndian32(png, 16), 1254u);  // width
  EXPECT_EQ(BigEndian32(png, 20), 1254u);  // height
  EXPECT_EQ(png[24], 8);                   // bits per channel
  EXPECT_EQ(png[25], 6);                   // RGBA
  EXPECT_EQ(png[28], 0);                   // not interlaced
  // The comparison is exact, so a second IDAT or an extra chunk such as a text or gamma one fails.
  EXPECT_EQ(ChunkTypes(png), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));

  std::string why;
  const auto image = gui::DecodePng(png, &why);
  ASSERT_TRUE(image) << why;
  EXPECT_EQ(Alpha(*image, 0, 0), 0) << "the picture stands on a transparent background";
  // Column 627 is the middle of 1254; the point must lie inside the drawn picture.
  EXPECT_EQ(Alpha(*image, 627, 500), 255);
}

TEST(Art, IconFileWrapsTheSamePng) {
  const Bytes png = ReadArt("mainicon.png");
  const Bytes ico = ReadArt("mainicon.ico");
  // An icon file has a 6-byte header and one 16-byte directory entry per image, 22 bytes for a
  // single image. The fatal check also guarantees that the comparison at the end has png.size()
  // bytes to read after offset 22.
  ASSERT_EQ(ico.size(), 22 + png.size());
  EXPECT_EQ((Bytes(ico.begin(), ico.begin() + 6)),
            (Bytes{0, 0, 1, 0, 1, 0}));  // icon file, one image
  // Width and height have one byte each, which cannot hold 1254, so both are 0 and a reader takes
  // the real size from the PNG itself.
  EXPECT_EQ((Bytes(ico.begin() + 6, ico.begin() + 10)),
            (Bytes{0, 0, 0, 0}));            // 256 or more, no palette
  EXPECT_EQ(LittleEndian(ico, 10, 2), 1u);   // planes
  EXPECT_EQ(LittleEndian(ico, 12, 2), 32u);  // bits per pixel
  EXPECT_EQ(LittleEndian(ico, 14, 4), png.size());
  EXPECT_EQ(LittleEndian(ico, 18, 4), 22u);
  EXPECT_TRUE(std::equal(png.begin(), png.end(), ico.begin() + 22));
}

// Selects the channel that has to dominate in a glyph's visible pixels.
enum class Hue { kGreen, kRed };

struct GlyphCase {
  const char* file;
  uint32_t side;
  Hue hue;
};

// Found by googletest through the type's namespace; failures then name the picture instead of
// dumping the struct's bytes.
void PrintTo(const GlyphCase& c, std::ostream* os) {
  *os << c.file;
}

class Glyphs : public testing::TestWithParam<GlyphCase> {};

TEST_P(Glyphs, AreAntiAliasedFlatColourOnTransparency) {
  const GlyphCase& c = GetParam();
  std::string why;
  const auto image = gui::DecodePng(ReadArt(c.file), &why);
  ASSERT_TRUE(image) << why;
  ASSERT_EQ(image->width, c.side);
  ASSERT_EQ(image->height, c.side);
  const uint32_t last = c.side - 1;
  // The four corner alphas are combined with OR, which is 0 only if each of them is 0.
  EXPECT_EQ(Alpha(*image, 0, 0) | Alpha(*image, last, 0) | Alpha(*image, 0, last) |
                Alpha(*image, last, last),
            0);

  int opaque = 0, edge = 0;
  // The starting values lie at the opposite ends, so the first visible pixel sets both.
  uint32_t min_x = c.side, max_x = 0;
  for (uint32_t y = 0; y < c.side; ++y) {
    for (uint32_t x = 0; x < c.side; ++x) {
      const uint8_t* p = &image->pixels[(size_t{y} * c.side + x) * 4];
      // The colour stored under a fully transparent pixel does not matter and is not judged.
      if (p[3] == 0) continue;
      p[3] == 255 ? ++opaque : ++edge;
      min_x = std::min(min_x, x);
      max_x = std::max(max_x, x);
      // Edge pixels are held to the same margin as opaque ones, so their stored colour may not
      // fade along with their alpha: a red of 180 needs green and blue below 120, and a pixel
      // darkened to 50,0,0 fails.
      const int main = c.hue == Hue::kGreen ? p[1] : p[0];
      const int other1 = c.hue == Hue::kGreen ? p[0] : p[1];
      EXPECT_GT(main, other1 + 60) << "pixel " << x << "," << y;
      EXPECT_GT(main, p[2] + 60) << "pixel " << x << "," << y;
    }
  }
  EXPECT_GT(opaque, 0);
  EXPECT_GT(edge, 0) << "edges are anti-aliased";
  // Integer arithmetic: at least 9 columns of 16, 14 of 24 and 19 of 32.
  EXPECT_GE(max_x - min_x + 1, c.side * 6 / 10) << "the picture fills most of the square";
}

INSTANTIATE_TEST_SUITE_P(EverySize, Glyphs,
                         testing::Values(GlyphCase{"btn_ok_16.png", 16, Hue::kGreen},
                                         GlyphCase{"btn_ok_24.png", 24, Hue::kGreen},
                                         GlyphCase{"btn_ok_32.png", 32, Hue::kGreen},
                                         GlyphCase{"btn_close_16.png", 16, Hue::kRed},
                                         GlyphCase{"btn_close_24.png", 24, Hue::kRed},
                                         GlyphCase{"btn_close_32.png", 32, Hue::kRed}),
                         [](const auto& info) {
                           // Test names may not contain a dot, so the extension is cut off:
                           // btn_ok_16.png becomes btn_ok_16.
                           std::string name = info.param.file;
                           return name.substr(0, name.find('.'));
                         });

// Down the middle column of the Close glyph, from the top edge to the centre: first the
// ring, then a gap, then the cross, which covers the centre.
TEST(Art, CloseGlyphIsARingAroundACross) {
  for (uint32_t side : {16u, 24u, 32u}) {
    const auto image = gui::DecodePng(ReadArt("btn_close_" + std::to_string(side) + ".png"));
    ASSERT_TRUE(image);
    std::string runs;
    for (uint32_t y = 0; y <= side / 2; ++y) {
      // Half opacity is the limit, so faint anti-aliased pixels count as gap. A mark is added only
      // when it differs from the last one, which makes the result independent of the size: a
      // column read as ..##..## shrinks to .#.#.
      const char mark = Alpha(*image, side / 2, y) >= 128 ? '#' : '.';
      if (runs.empty() || runs.back() != mark) runs += mark;
    }
    EXPECT_EQ(runs, ".#.#") << side << " px";
  }
}

struct Rgb {
  uint8_t r, g, b;
  // Gives std::set an order to work with; equality serves the direct colour comparisons.
  bool operator<(const Rgb& o) const { return std::tie(r, g, b) < std::tie(o.r, o.g, o.b); }
  bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

TEST(Art, SpeedButtonGlyphIsA16ColourBitmapOfTwoImages) {
  const Bytes bmp = ReadArt("speedbutton1_glyph.bmp");
  // 14 bytes of file header, 40 of info header, 64 of palette and 16 rows of 16 bytes make 374.
  // The check is fatal because the reads below use fixed offsets.
  ASSERT_EQ(bmp.size(), 374u);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  EXPECT_EQ(LittleEndian(bmp, 2, 4), 374u);  // file size
  EXPECT_EQ(LittleEndian(bmp, 14, 4), 40u);  // info header
  EXPECT_EQ(LittleEndian(bmp, 18, 4), 32u);  // width
  EXPECT_EQ(LittleEndian(bmp, 22, 4), 16u);  // height, positive: bottom-up
  EXPECT_EQ(LittleEndian(bmp, 26, 2), 1u);   // planes
  EXPECT_EQ(LittleEndian(bmp, 28, 2), 4u);   // bits per pixel
  EXPECT_EQ(LittleEndian(bmp, 30, 4), 0u);   // uncompressed
  const uint32_t pixels_at = LittleEndian(bmp, 10, 4);
  ASSERT_EQ(pixels_at, 14u + 40 + 16 * 4);

  // Colour of the pixel at x, y counted from the top-left, as the file stores it bottom-up.
  const auto colour = [&](uint32_t x, uint32_t y) {
    // Two pixels share a byte, the left one in the high half, and a row of 32 takes 16 bytes, a
    // multiple of four that needs no padding. Pixel (5, 15) is in the first stored row: byte 118 +
    // 0 + 2 = 120, low half.
    const uint8_t byte = bmp[pixels_at + (15 - y) * 16 + x / 2];
    const uint8_t index = x % 2 == 0 ? byte >> 4 : byte & 0x0f;
    const size_t entry = 54 + 4 * index;  // blue, green, red, 0
    return Rgb{bmp[entry + 2], bmp[entry + 1], bmp[entry]};
  };
  const Rgb olive{128, 128, 0}, black{0, 0, 0}, yellow{255, 255, 0}, grey{128, 128, 128},
      white{255, 255, 255};
  EXPECT_EQ(colour(0, 15), olive) << "the bottom-left pixel is the transparent colour";

  std::set<Rgb> left, right;
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      left.insert(colour(x, y));
      right.insert(colour(x + 16, y));
      // Olive must fall on the same places in both halves, so the two images have one outline.
      EXPECT_EQ(colour(x, y) == olive, colour(x + 16, y) == olive)
          << "same picture at " << x << "," << y;
    }
  }
  // Set equality works both ways: a colour outside the list fails, and so does a listed colour
  // that never occurs.
  EXPECT_EQ(left, (std::set<Rgb>{olive, black, yellow}));
  EXPECT_EQ(right, (std::set<Rgb>{olive, grey, white}));
}

}  // namespace

// The window's icon file against a reference computed here from the decoded PNG: every
// pixel of a reduced image is the alpha-weighted mean of the source area it covers, found by
// intersecting that area with each source pixel. Each image is a PNG of its side.
TEST(Art, WindowIconHoldsThePictureReducedToPngs) {
  std::string why;
  const auto picture = gui::DecodePng(ReadArt("mainicon.png"), &why);
  ASSERT_TRUE(picture) << why;
  const Bytes ico = ReadArt("windowicon.ico");
  ASSERT_GE(ico.size(), 6u);
  const std::array<uint32_t, 5> sides = {16, 24, 32, 48, 64};
  ASSERT_EQ(LittleEndian(ico, 2, 2), 1u);  // icon file
  ASSERT_EQ(LittleEndian(ico, 4, 2), sides.size());
  ASSERT_GE(ico.size(), 6 + 16 * sides.size());

  // The first image starts right after the header and five entries, at 6 + 80 = 86.
  size_t expected_at = 6 + 16 * sides.size();
  for (size_t n = 0; n < sides.size(); ++n) {
    const uint32_t side = sides[n];
    SCOPED_TRACE("side " + std::to_string(side));
    const size_t entry = 6 + 16 * n;
    EXPECT_EQ(ico[entry], side);
    EXPECT_EQ(ico[entry + 1], side);
    EXPECT_EQ(LittleEndian(ico, entry + 6, 2), 32u);  // bits per pixel
    const uint32_t size = LittleEndian(ico, entry + 8, 4), at = LittleEndian(ico, entry + 12, 4);
    EXPECT_EQ(at, expected_at) << "images follow the directory, in its order";
    expected_at = size_t{at} + size;
    // Added as size_t so that a large offset and size cannot wrap round in 32 bits; subspan below
    // needs a range inside the file.
    ASSERT_LE(size_t{at} + size, ico.size());
    const auto image = gui::DecodePng(std::span(ico).subspan(at, size), &why);
    ASSERT_TRUE(image) << why;
    ASSERT_EQ(image->width, side);
    ASSERT_EQ(image->height, side);

    // Rarely a whole number: 1254 / 16 is 78.375, so source pixels on a border are shared between
    // neighbours. The one factor serves both directions, which relies on a square picture.
    const double scale = static_cast<double>(picture->width) / side;
    int worst = 0;
    for (uint32_t y = 0; y < side; ++y) {
      for (uint32_t x = 0; x < side; ++x) {
        double sum[3] = {0, 0, 0}, alpha = 0;
        const double x0 = x * scale, x1 = (x + 1) * scale, y0 = y * scale, y1 = (y + 1) * scale;
        for (uint32_t sy = static_cast<uint32_t>(y0); sy < picture->height && sy < y1; ++sy) {
          // The height of the source row that lies inside the area; wx is the same for columns. At
          // side 16 the second pixel covers 78.375 to 156.75, so column 78 weighs 0.625, column 79
          // weighs 1 and column 156 weighs 0.75.
          const double wy = std::min<double>(sy + 1, y1) - std::max<double>(sy, y0);
          for (uint32_t sx = static_cast<uint32_t>(x0); sx < picture->width && sx < x1; ++sx) {
            const double wx = std::min<double>(sx + 1, x1) - std::max<double>(sx, x0);
            const uint8_t* p = &picture->pixels[(size_t{sy} * picture->width + sx) * 4];
            // Weighting colour by alpha keeps the hidden colour of transparent pixels from tinting
            // the edges.
            const double a = wx * wy * p[3];
            for (int c = 0; c < 3; ++c) sum[c] += a * p[c];
            alpha += a;
          }
        }
        // Alpha is averaged over the whole area, whereas colour below is divided by the summed
        // alpha. Adding 0.5 rounds to the nearest value.
        const int want_alpha = static_cast<int>(alpha / (scale * scale) + 0.5);
        const uint8_t* got = &image->pixels[(size_t{y} * side + x) * 4];
        worst = std::max(worst, std::abs(got[3] - want_alpha));
        // This also keeps the division below away from a zero alpha sum.
        if (want_alpha > 8) {  // the colour of an almost transparent pixel hardly shows
          for (int c = 0; c < 3; ++c) {
            worst = std::max(worst, std::abs(got[c] - static_cast<int>(sum[c] / alpha + 0.5)));
          }
        }
      }
    }
    // One step of difference in a channel is allowed for rounding: 127 against 128 passes, 126
    // does not.
    EXPECT_LE(worst, 1) << "largest difference from the area average";
    // The picture's transparent corner and opaque middle survive the reduction.
    EXPECT_EQ(image->pixels[3], 0);
    EXPECT_EQ(image->pixels[((side / 2) * side + side / 2) * 4 + 3], 255);
  }
}
