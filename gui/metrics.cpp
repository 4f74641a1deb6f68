/*
 * Works out sizes and positions in plain integer arithmetic, keeping no state and needing no order
 * of calls. DivideRoundHalfEven is the base of the resolution fitting: ScaleToPpi uses it for
 * single values and rectangles, WantedGlyphWidth for high resolutions. The placement functions
 * instead halve or share out room with division that drops the fraction.
 */
#include "gui/metrics.h"

#include <algorithm>

namespace gui {

int64_t DivideRoundHalfEven(int64_t numerator, int64_t denominator) {
  int64_t quotient = numerator / denominator;
  int64_t remainder = numerator % denominator;
  if (remainder < 0) {  // floor division, so that the remainder is in [0, denominator)
    remainder += denominator;
    --quotient;
  }
  const int64_t twice = 2 * remainder;
  // For -5 ÷ 2 the floor step has made -2 remainder -1 into -3 remainder 1; the tie then lifts the
  // odd -3 to -2.
  if (twice > denominator || (twice == denominator && quotient % 2 != 0)) ++quotient;
  return quotient;
}

int ScaleToPpi(int value, int to_ppi, int from_ppi) {
  if (to_ppi == from_ppi || from_ppi <= 0) return value;
  // The product is formed in 64 bits because it can exceed an int. 75 taken from 96 to 144 is
  // 112.5, which gives 112.
  return static_cast<int>(DivideRoundHalfEven(int64_t{value} * to_ppi, from_ppi));
}

Rect ScaleRect(const Rect& rect, int to_ppi, int from_ppi) {
  return {ScaleToPpi(rect.left, to_ppi, from_ppi), ScaleToPpi(rect.top, to_ppi, from_ppi),
          ScaleToPpi(rect.width, to_ppi, from_ppi), ScaleToPpi(rect.height, to_ppi, from_ppi)};
}

namespace {

bool IsStockWidth(int width) {
  return std::find(std::begin(kStockGlyphWidths), std::end(kStockGlyphWidths), width) !=
         std::end(kStockGlyphWidths);
}

}  // namespace

int WantedGlyphWidth(int ppi) {
  const int exact = 16 * ppi / 96;
  // A resolution that hits a stock width keeps it: 144 gives 24. Others fall to a step: 120 gives
  // 20, then 16; 168 gives 28, then 24; 240 is 2.5 times 96, the half goes to 2, and the result is
  // 32.
  if (IsStockWidth(exact)) return exact;
  int percent;
  if (ppi <= 120) {
    percent = 100;
  } else if (ppi <= 168) {
    percent = 150;
  } else {
    percent = 100 * static_cast<int>(DivideRoundHalfEven(ppi, 96));
  }
  return 16 * percent / 100;
}

int SourceGlyphWidth(int wanted_width) {
  // Relies on the table being in ascending order, so that the first width large enough is also the
  // smallest: 20 gets 24, while 48 passes them all and gets 32.
  for (int width : kStockGlyphWidths) {
    if (width >= wanted_width) return width;
  }
  return std::end(kStockGlyphWidths)[-1];
}

std::string GlyphResourceName(const std::string& base, int width) {
  if (width == 24) return base + "_150";
  if (width == 32) return base + "_200";
  return base;
}

namespace {

// The start of a span of `size` placed inside [lo, lo + room): centred, then pulled inside,
// the start winning when it does not fit.
int FitInside(int centred_start, int size, int lo, int room) {
  int start = centred_start;
  // The end is corrected before the start, and that order lets the start win: size 1200 centred at
  // -100 in a room of 1000 from 0 moves to -200, then to 0.
  if (start + size > lo + room) start = lo + room - size;
  if (start < lo) start = lo;
  return start;
}

}  // namespace

Point CentreInWorkArea(int outer_width, int outer_height, const Rect& area, const Rect& work_area) {
  const int left = area.left + (area.width - outer_width) / 2;
  const int top = area.top + (area.height - outer_height) / 2;
  return {FitInside(left, outer_width, work_area.left, work_area.width),
          FitInside(top, outer_height, work_area.top, work_area.height)};
}

std::vector<Rect> LayOutRadioButtons(int count, int columns, int client_width, int client_height,
                                     int side_margin) {
  std::vector<Rect> rects;
  if (count <= 0) return rects;
  // std::clamp needs a lower bound no higher than the upper one, which the early return for a
  // count below 1 ensures.
  columns = std::clamp(columns, 1, count);
  const int rows = (count + columns - 1) / columns;
  const int inner_width = std::max(0, client_width - 2 * side_margin);
  for (int i = 0; i < count; ++i) {
    const int column = i % columns;
    const int row = i / columns;
    // Edges from cumulative shares, so that the widths add up to the whole area exactly.
    const int left = side_margin + inner_width * column / columns;
    // An inner width of 100 in three columns has its edges at 0, 33, 66 and 100, so the widths are
    // 33, 33 and 34.
    const int right = side_margin + inner_width * (column + 1) / columns;
    const int top = client_height * row / rows;
    const int bottom = client_height * (row + 1) / rows;
    rects.push_back({left, top, right - left, bottom - top});
  }
  return rects;
}

ButtonContent LayOutButtonContent(int width, int height, int glyph_width, int glyph_height,
                                  int caption_width, int caption_height, int spacing) {
  const int gap = (glyph_width > 0 && caption_width > 0) ? spacing : 0;
  const int total = glyph_width + gap + caption_width;
  // Turns negative when the content is wider than the button, which then overhangs on both sides.
  const int left = (width - total) / 2;
  ButtonContent content;
  content.glyph = {left, (height - glyph_height) / 2, glyph_width, glyph_height};
  content.caption = {left + glyph_width + gap, (height - caption_height) / 2, caption_width,
                     caption_height};
  return content;
}

WindowState WindowStateFromShowValue(bool show_value_given, int show_value) {
  if (!show_value_given) return WindowState::kNormal;
  switch (show_value) {
    case 2:  // SW_SHOWMINIMIZED
    case 6:  // SW_MINIMIZE
    case 7:  // SW_SHOWMINNOACTIVE
      return WindowState::kMinimized;
    case 3:  // SW_SHOWMAXIMIZED
      return WindowState::kMaximized;
    case 11:  // SW_FORCEMINIMIZE's slot, which the start-up value uses for full screen
      return WindowState::kFullScreen;
    default:
      return WindowState::kNormal;
  }
}

}  // namespace gui
