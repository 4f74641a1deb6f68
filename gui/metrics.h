// The arithmetic of the window library: resolution fitting, glyph choice, placement and the
// inner layout of the composite controls. Portable: no Windows header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gui {

struct Rect {
  int left = 0, top = 0, width = 0, height = 0;
  int right() const { return left + width; }
  int bottom() const { return top + height; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Point {
  int x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// numerator ÷ denominator rounded to the nearest integer, an exact half to the even
// neighbour (105 ÷ 2 = 52, 75 ÷ 2 = 38). Works for negative numerators too; the
// denominator must be positive.
int64_t DivideRoundHalfEven(int64_t numerator, int64_t denominator);

// `value` designed at `from_ppi`, fitted to `to_ppi`: value × to ÷ from, halves to even.
int ScaleToPpi(int value, int to_ppi, int from_ppi);
Rect ScaleRect(const Rect& rect, int to_ppi, int from_ppi);

// Stock glyph images exist at these widths (resource suffixes "", "_150", "_200").
inline constexpr int kStockGlyphWidths[] = {16, 24, 32};

// The glyph width a bitmap button draws at `ppi` (the resolution its layout was fitted to).
int WantedGlyphWidth(int ppi);

// Which stock image serves for `wanted_width`: the one of that width, else the smallest one
// at least as wide, else the widest. The image is scaled when its width differs.
int SourceGlyphWidth(int wanted_width);

// Resource name of the stock image of `width` for the base name ("BTN_OK" → "BTN_OK_150").
std::string GlyphResourceName(const std::string& base, int width);

// Where a top-level window of `outer_width` × `outer_height` goes: centred in `area` (the
// whole screen with one monitor, the primary monitor with several), then moved inside
// `work_area`; its left and top edges win when it is larger than the work area.
Point CentreInWorkArea(int outer_width, int outer_height, const Rect& area, const Rect& work_area);

// The radio buttons of a radio group: `count` items in `columns` columns, left to right then
// top to bottom, in the group's client area of `client_width` × `client_height`. Equal
// widths fill the area between `side_margin` pixels at the left and right edges; rows share
// the height. Coordinates are relative to the client area.
std::vector<Rect> LayOutRadioButtons(int count, int columns, int client_width, int client_height,
                                     int side_margin = 6);

// Glyph and caption of a bitmap button, side by side `spacing` apart, centred together on a
// button of `width` × `height`. A missing glyph (width 0) takes no room and no spacing.
struct ButtonContent {
  Rect glyph;
  Rect caption;
};
ButtonContent LayOutButtonContent(int width, int height, int glyph_width, int glyph_height,
                                  int caption_width, int caption_height, int spacing = 4);

// The window state that a process's start-up show value asks for.
enum class WindowState { kNormal, kMinimized, kMaximized, kFullScreen };
WindowState WindowStateFromShowValue(bool show_value_given, int show_value);

}  // namespace gui
