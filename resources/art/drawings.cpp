/*
 * Paints the icon and the button glyphs back to front on a Canvas, shrinks pictures by area
 * averaging, and writes two file formats byte by byte: an icon container around finished PNG data,
 * and a 4-bit bitmap whose pixels come from a character map. Both writers append little-endian
 * fields to a vector in file order, so the sizes and offsets near the start are worked out before
 * the data they describe is appended.
 */
#include "resources/art/drawings.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace art {
namespace {

constexpr Colour kBezel{38, 42, 50}, kIce{226, 240, 250}, kRinkRed{206, 32, 41},
    kRinkBlue{24, 78, 180};
constexpr Colour kStand{88, 94, 104}, kShaft{160, 100, 48}, kTape{24, 24, 28}, kPuck{18, 18, 20};
constexpr Colour kOkGreen{34, 150, 52}, kCloseRed{214, 36, 36};

// Passes the corners both as the shape and as its bounds, so Fill visits only the pixels around
// the rectangle.
void FillRect(Canvas& c, Point tl, Point br, double radius, Colour colour) {
  c.Fill(RoundedRect(tl, br, radius), colour, tl, br);
}

// A bounding box of a round-ended stroke.
void FillStroke(Canvas& c, Point a, Point b, double width, Colour colour) {
  const double h = width / 2;
  c.Fill(Stroke(a, b, width), colour, {std::min(a.x, b.x) - h, std::min(a.y, b.y) - h},
         {std::max(a.x, b.x) + h, std::max(a.y, b.y) + h});
}

}  // namespace

Canvas DrawIcon() {
  Canvas c(kIconSide, kIconSide);
  // The monitor: bezel, screen, neck and foot.
  FillRect(c, {527, 900}, {727, 1060}, 0, kStand);
  FillRect(c, {337, 1040}, {917, 1130}, 40, kStand);
  // Painted after the stand: the neck starts at y 900 and the bezel ends at 920, so the overlap is
  // hidden and no gap shows. The neck also runs 20 pixels into the foot.
  FillRect(c, {60, 150}, {1194, 920}, 70, kBezel);
  const Point screen_tl{115, 205}, screen_br{1139, 865};
  FillRect(c, screen_tl, screen_br, 30, kIce);
  // The rink's markings: centre line, two blue lines, the centre circle and its dot.
  const double mid_x = kIconSide / 2.0, mid_y = (screen_tl.y + screen_br.y) / 2;
  FillRect(c, {mid_x - 14, screen_tl.y}, {mid_x + 14, screen_br.y}, 0, kRinkRed);
  FillRect(c, {mid_x - 290, screen_tl.y}, {mid_x - 266, screen_br.y}, 0, kRinkBlue);
  FillRect(c, {mid_x + 266, screen_tl.y}, {mid_x + 290, screen_br.y}, 0, kRinkBlue);
  // The band reaches 130 + 16 / 2 = 138 pixels from the centre, so bounds of 140 hold all of it. A
  // larger radius or thickness needs larger bounds.
  c.Fill(Ring({mid_x, mid_y}, 130, 16), kRinkBlue, {mid_x - 140, mid_y - 140},
         {mid_x + 140, mid_y + 140});
  c.Fill(Circle({mid_x, mid_y}, 22), kRinkBlue, {mid_x - 22, mid_y - 22}, {mid_x + 22, mid_y + 22});
  // A stick lying across the rink, its blade taped, and a puck in front of the blade.
  FillStroke(c, {980, 260}, {560, 730}, 44, kShaft);
  // The tape is wider than the shaft, 48 against 44, so it covers the shaft's edges with 2 pixels
  // to spare on each side.
  FillStroke(c, {980, 260}, {930, 316}, 48, kTape);
  FillStroke(c, {560, 730}, {340, 760}, 64, kTape);
  c.Fill(Ellipse({760, 760}, 74, 34), kPuck, {686, 726}, {834, 794});
  return c;
}

Canvas DrawOkGlyph(uint32_t side) {
  Canvas c(side, side);
  // Coordinates and line widths are fractions of the side, so the glyph keeps its proportions at
  // each size; at 16 pixels the check's line is 2.4 pixels wide.
  const double s = side;
  c.Fill(Polyline({{0.17 * s, 0.53 * s}, {0.40 * s, 0.76 * s}, {0.84 * s, 0.27 * s}}, 0.15 * s),
         kOkGreen);
  return c;
}

Canvas DrawCloseGlyph(uint32_t side) {
  Canvas c(side, side);
  const double s = side;
  // The ring spans 0.345 to 0.455 of the side from the centre. The cross reaches about 0.28 with
  // its round ends, so the two stay apart and the ring stays inside the canvas.
  c.Fill(Ring({0.5 * s, 0.5 * s}, 0.40 * s, 0.11 * s), kCloseRed);
  c.Fill(Stroke({0.34 * s, 0.34 * s}, {0.66 * s, 0.66 * s}, 0.11 * s), kCloseRed);
  c.Fill(Stroke({0.66 * s, 0.34 * s}, {0.34 * s, 0.66 * s}, 0.11 * s), kCloseRed);
  return c;
}

namespace {

// Appends the lowest `bytes` bytes of value, least significant first, and drops the higher ones:
// 374 in two bytes becomes 118, 1. At most 4, since a shift by 32 is undefined for this type.
void PutLittleEndian(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The 16 colours of the classic Windows palette, in palette order.
constexpr std::array<Colour, 16> kPalette = {{
    {0, 0, 0},
    {128, 0, 0},
    {0, 128, 0},
    {128, 128, 0},
    {0, 0, 128},
    {128, 0, 128},
    {0, 128, 128},
    {192, 192, 192},
    {128, 128, 128},
    {255, 0, 0},
    {0, 255, 0},
    {255, 255, 0},
    {0, 0, 255},
    {255, 0, 255},
    {0, 255, 255},
    {255, 255, 255},
}};
// Positions in kPalette; reordering the palette means changing these too.
constexpr uint8_t kBlack = 0, kOlive = 3, kGrey = 8, kYellow = 11, kWhite = 15;

// The folder tree, top row first: k = line or outline, y = folder, . = background.
constexpr std::array<std::string_view, 16> kFolderTree = {{
    "...kkk..........",
    "..kyyykkk.......",
    "..kyyyyyk.......",
    "..kyyyyyk.......",
    "..kkkkkkk.......",
    "....k...........",
    "....k...kkk.....",
    "....k..kyyykkk..",
    "....kkkkyyyyyk..",
    "....k..kyyyyyk..",
    "....k..kkkkkkk..",
    "....k...kkk.....",
    "....k..kyyykkk..",
    "....kkkkyyyyyk..",
    ".......kyyyyyk..",
    ".......kkkkkkk..",
}};

// Only lines and folders change when disabled. Any other character becomes olive in both states,
// so the two halves share one background colour.
uint8_t PaletteIndex(char cell, bool disabled) {
  switch (cell) {
    case 'k':
      return disabled ? kGrey : kBlack;
    case 'y':
      return disabled ? kWhite : kYellow;
    default:
      return kOlive;
  }
}

}  // namespace

std::vector<uint8_t> IconFile(const std::vector<IconImage>& images) {
  constexpr uint32_t kDirectorySize = 6, kEntrySize = 16;
  std::vector<uint8_t> ico;
  PutLittleEndian(ico, 0, 2);  // reserved
  PutLittleEndian(ico, 1, 2);  // type: icon
  PutLittleEndian(ico, static_cast<uint32_t>(images.size()), 2);
  // Image data starts after the header and all entries: with five images the first one lies at 6 +
  // 16 * 5 = 86. Each entry then moves the offset on by its own PNG size.
  uint32_t offset = kDirectorySize + kEntrySize * static_cast<uint32_t>(images.size());
  for (const IconImage& image : images) {
    const uint8_t side = image.side >= 256 ? 0 : static_cast<uint8_t>(image.side);
    ico.insert(ico.end(), {side, side, 0, 0});  // width, height, colours, reserved
    PutLittleEndian(ico, 1, 2);                 // planes
    PutLittleEndian(ico, 32, 2);                // bits per pixel
    PutLittleEndian(ico, static_cast<uint32_t>(image.png.size()), 4);
    PutLittleEndian(ico, offset, 4);
    offset += static_cast<uint32_t>(image.png.size());
  }
  // The PNG data must follow in the same order as the entries, because the offsets were added up
  // in that order.
  for (const IconImage& image : images) ico.insert(ico.end(), image.png.begin(), image.png.end());
  return ico;
}

// Spreads each source pixel over the result pixels it touches, up to two in each direction, then
// divides by the collected weights. side must be above 0 and no larger than the picture's width or
// height, since a Span holds only two parts. A picture that is not square is squeezed to a square.
Canvas Reduce(const Canvas& picture, uint32_t side) {
  const uint32_t width = picture.width(), height = picture.height();
  const std::vector<uint8_t>& from = picture.rgba();
  // Sums of alpha-weighted colour and of alpha, per result pixel.
  std::vector<double> sums(size_t{side} * side * 4, 0.0);
  // The result pixels a source column (or row) falls into, with the part of it in each:
  // a source pixel straddles at most two result pixels when the picture shrinks.
  struct Span {
    uint32_t first;
    double first_part;  // the rest goes to first + 1
  };
  auto spans = [side](uint32_t length) {
    std::vector<Span> out(length);
    for (uint32_t i = 0; i < length; ++i) {
      // The source pixel's extent in result coordinates. Reducing 5 pixels to 2, pixel 2 covers
      // 0.8 to 1.2; the boundary is 1, so half goes to result pixel 0 and half to pixel 1.
      const double begin = static_cast<double>(i) * side / length;
      const double end = static_cast<double>(i + 1) * side / length;
      const uint32_t first = static_cast<uint32_t>(begin);
      const double boundary = first + 1.0;
      out[i] = {first, end <= boundary ? 1.0 : (boundary - begin) / (end - begin)};
    }
    return out;
  };
  const std::vector<Span> columns = spans(width), rows = spans(height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* p = &from[(size_t{y} * width + x) * 4];
      // A transparent pixel would add zero to all four sums, so skipping it only saves work.
      if (p[3] == 0) continue;
      for (int dy = 0; dy < 2; ++dy) {
        const double wy = dy == 0 ? rows[y].first_part : 1.0 - rows[y].first_part;
        const uint32_t ty = rows[y].first + dy;
        // A part of zero means the pixel lies wholly in the first result pixel; the second test
        // keeps the index inside sums.
        if (wy <= 0.0 || ty >= side) continue;
        for (int dx = 0; dx < 2; ++dx) {
          const double wx = dx == 0 ? columns[x].first_part : 1.0 - columns[x].first_part;
          const uint32_t tx = columns[x].first + dx;
          if (wx <= 0.0 || tx >= side) continue;
          const double a = wx * wy * p[3];
          double* sum = &sums[(size_t{ty} * side + tx) * 4];
          for (int c = 0; c < 3; ++c) sum[c] += a * p[c];
          sum[3] += a;
        }
      }
    }
  }
  // Each result pixel covers (width / side) × (height / side) source pixels.
  const double area = static_cast<double>(width) * height / (static_cast<double>(side) * side);
  std::vector<uint8_t> rgba(size_t{side} * side * 4);
  for (size_t i = 0; i < rgba.size(); i += 4) {
    const double alpha = sums[i + 3];
    for (int c = 0; c < 3; ++c) {
      // Dividing by the alpha sum restores straight colour. An opaque 200 averaged with a
      // transparent pixel stays 200, while alpha becomes 255 / 2 + 0.5, stored as 128. With no
      // alpha at all the colour is set to 0, which avoids dividing by zero.
      rgba[i + c] = alpha > 0 ? static_cast<uint8_t>(sums[i + c] / alpha + 0.5) : 0;
    }
    rgba[i + 3] = static_cast<uint8_t>(std::min(255.0, alpha / area + 0.5));
  }
  return Canvas(side, side, std::move(rgba));
}

std::vector<uint8_t> FolderTreeBitmap() {
  constexpr uint32_t kWidth = 32, kHeight = 16, kRowBytes = kWidth / 2;
  // The pixels follow the 14-byte file header, the 40-byte info header and 16 palette entries of 4
  // bytes, at 118; the file is 118 + 16 * 16 = 374 bytes long. Bitmap rows must fill a multiple of
  // 4 bytes, and 16 does so without padding.
  constexpr uint32_t kPixelsAt = 14 + 40 + 16 * 4, kFileSize = kPixelsAt + kRowBytes * kHeight;
  std::vector<uint8_t> bmp;
  bmp.insert(bmp.end(), {'B', 'M'});
  PutLittleEndian(bmp, kFileSize, 4);
  PutLittleEndian(bmp, 0, 4);  // reserved
  PutLittleEndian(bmp, kPixelsAt, 4);
  PutLittleEndian(bmp, 40, 4);  // info header size
  PutLittleEndian(bmp, kWidth, 4);
  PutLittleEndian(bmp, kHeight, 4);  // positive: rows bottom-up
  PutLittleEndian(bmp, 1, 2);        // planes
  PutLittleEndian(bmp, 4, 2);        // bits per pixel
  PutLittleEndian(bmp, 0, 4);        // uncompressed
  PutLittleEndian(bmp, kRowBytes * kHeight, 4);
  PutLittleEndian(bmp, 0, 4);   // horizontal resolution: unspecified
  PutLittleEndian(bmp, 0, 4);   // vertical resolution: unspecified
  PutLittleEndian(bmp, 16, 4);  // colours used
  PutLittleEndian(bmp, 0, 4);   // colours important: all
  // Bitmap palettes store blue first, then green and red, and a zero byte.
  for (const Colour& c : kPalette) bmp.insert(bmp.end(), {c.b, c.g, c.r, 0});
  for (uint32_t row = 0; row < kHeight; ++row) {
    // The file's first row is the picture's bottom one, so row 0 reads the last string of the map.
    const std::string_view cells = kFolderTree[kHeight - 1 - row];
    for (uint32_t x = 0; x < kWidth; x += 2) {
      // kHeight serves here as the width of one half, since each half is 16 × 16. The columns from
      // 16 on read the same cells again in the disabled colours.
      const bool disabled = x >= kHeight;
      const uint8_t left = PaletteIndex(cells[x % 16], disabled);
      const uint8_t right = PaletteIndex(cells[(x + 1) % 16], disabled);
      // The left pixel takes the high four bits: yellow (11) beside black (0) gives 0xB0.
      bmp.push_back(static_cast<uint8_t>(left << 4 | right));
    }
  }
  return bmp;
}

}  // namespace art
