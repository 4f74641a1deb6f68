/*
 * Checks the arithmetic behind the window's look without opening a window: rounding, scaling
 * between resolutions, glyph sizes, placement on the screen, the insides of radio groups and
 * buttons, and the first window state. Most tests feed plain numbers to one function and compare
 * whole rectangles or points. The layout test goes further: it reads the real layout resource,
 * parses it, and scales its controls from the design resolution to five others or the same one, so
 * moving a control there means updating the table here.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "gui/layout.h"
#include "gui/metrics.h"
#include "support/table_cases.h"

namespace gui {

// Stands in `gui` itself, outside the unnamed namespace, because GoogleTest finds it by
// argument-dependent lookup in the namespace of `Rect`.
void PrintTo(const Rect& r, std::ostream* os) {
  *os << "{" << r.left << ", " << r.top << ", " << r.width << " x " << r.height << "}";
}

namespace {

using table_cases::PrintTo;

TEST(GuiRounding, HalvesGoToTheEvenNeighbour) {
  struct Case {
    int64_t numerator, denominator, expected;
  };
  // An exact half goes to the even side: 105 / 2 = 52.5 gives 52, but 75 / 2 = 37.5 gives 38.
  // Negative values mirror the positive ones, so -7 / 2 gives -4.
  const Case cases[] = {
      {105, 2, 52},
      {75, 2, 38},
      {5, 2, 2},
      {7, 2, 4},
      {1, 2, 0},
      {3, 2, 2},
      {-5, 2, -2},
      {-7, 2, -4},
      {-1, 2, 0},
      {10, 3, 3},
      {11, 3, 4},
      {-10, 3, -3},
      {-11, 3, -4},
      {0, 7, 0},
      {9, 1, 9},
      {674 * 96, 144, 449},  // 449.33
      {113 * 120, 144, 94},  // 94.17
      {45 * 168, 144, 52},   // 52.5 → 52
      {33 * 168, 144, 38},   // 38.5 → 38
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DivideRoundHalfEven(c.numerator, c.denominator), c.expected)
        << c.numerator << " / " << c.denominator;
  }
}

TEST(GuiRounding, ScalingToTheSameResolutionChangesNothing) {
  EXPECT_EQ(ScaleToPpi(113, 144, 144), 113);
  EXPECT_EQ(ScaleRect({617, 37, 674, 246}, 144, 144), (Rect{617, 37, 674, 246}));
  EXPECT_EQ(ScaleToPpi(35, 96, 144), 23);  // 23.33
}

// A file that cannot be opened yields an empty text rather than an error at this point. Binary
// mode keeps the line ends as they are in the file.
std::string ReadMainLayout() {
  std::ifstream file(INSTALACE_SOURCE_DIR "/resources/tform1.layout", std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

Rect DesignRect(const LayoutObject& control) {
  return {control.RequiredNumber("Left"), control.RequiredNumber("Top"),
          control.RequiredNumber("Width"), control.RequiredNumber("Height")};
}

// The main window's layout fitted to the usual resolutions. The label's size and the edit's
// height follow text and font and are not part of the table.
struct FitCase {
  const char* name;
  int ppi;
  int client_width, client_height;
  Rect label_origin;  // left, top only
  Rect edit;          // left, top, width only
  Rect speed_button, radio_group, bit_btn1, bit_btn2;
};

// Left, top, width and height are each scaled and rounded alone. At 96 ppi the speed button's
// width is 35 * 96 / 144 = 23.33, so 23; taking it from the rounded edges, 417 - 393, would give
// 24.
const FitCase kFitCases[] = {
    {"ppi96",
     96,
     449,
     164,
     {16, 11},
     {112, 5, 267},
     {393, 5, 23, 22},
     {107, 48, 219, 49},
     {43, 117, 75, 30},
     {325, 117, 75, 30}},
    {"ppi120",
     120,
     562,
     205,
     {20, 13},
     {140, 7, 333},
     {492, 7, 29, 28},
     {133, 60, 273, 61},
     {53, 147, 94, 38},
     {407, 147, 94, 38}},
    {"ppi144",
     144,
     674,
     246,
     {24, 16},
     {168, 8, 400},
     {590, 8, 35, 33},
     {160, 72, 328, 73},
     {64, 176, 113, 45},
     {488, 176, 113, 45}},
    {"ppi168",
     168,
     786,
     287,
     {28, 19},
     {196, 9, 467},
     {688, 9, 41, 38},
     {187, 84, 383, 85},
     {75, 205, 132, 52},
     {569, 205, 132, 52}},
    {"ppi192",
     192,
     899,
     328,
     {32, 21},
     {224, 11, 533},
     {787, 11, 47, 44},
     {213, 96, 437, 97},
     {85, 235, 151, 60},
     {651, 235, 151, 60}},
};

class MainLayoutFit : public testing::TestWithParam<FitCase> {};

TEST_P(MainLayoutFit, MatchesTheTable) {
  const FitCase& c = GetParam();
  const Layout layout = ParseLayout(ReadMainLayout());
  const int design = layout.form.RequiredNumber("DesignTimePPI");
  // All expected numbers derive from a design at 144 ppi; with another value every comparison
  // below would be meaningless.
  ASSERT_EQ(design, 144);
  EXPECT_EQ(ScaleToPpi(layout.form.RequiredNumber("ClientWidth"), c.ppi, design), c.client_width);
  EXPECT_EQ(ScaleToPpi(layout.form.RequiredNumber("ClientHeight"), c.ppi, design), c.client_height);
  auto fitted = [&](const char* name) {
    const LayoutObject* control = layout.FindControl(name);
    // An `ASSERT` cannot be used in a lambda that returns a value, so a missing control is
    // reported here and an empty rectangle is returned instead of following the null pointer.
    EXPECT_NE(control, nullptr) << name;
    return control ? ScaleRect(DesignRect(*control), c.ppi, design) : Rect{};
  };
  const Rect label = fitted("Label1");
  EXPECT_EQ(label.left, c.label_origin.left);
  EXPECT_EQ(label.top, c.label_origin.top);
  const Rect edit = fitted("CestaEdit");
  // The rows leave out the edit's height, which makes it zero in `c.edit`; the scaled height is
  // replaced by zero to match.
  EXPECT_EQ((Rect{edit.left, edit.top, edit.width, 0}), c.edit);
  EXPECT_EQ(fitted("SpeedButton1"), c.speed_button);
  EXPECT_EQ(fitted("RadioGroup1"), c.radio_group);
  EXPECT_EQ(fitted("BitBtn1"), c.bit_btn1);
  EXPECT_EQ(fitted("BitBtn2"), c.bit_btn2);
}

INSTANTIATE_TEST_SUITE_P(Gui, MainLayoutFit, testing::ValuesIn(kFitCases), table_cases::CaseName());

TEST(GuiGlyphs, SizeFollowsTheResolution) {
  struct Case {
    int ppi, wanted, source;
    const char* resource;
  };
  // The plain width would be 16 * ppi / 96, but only certain widths are used: 120 ppi gives 20 and
  // stays at 16, while 121 ppi already goes to 24. From 288 ppi on, the wanted width exceeds the
  // widest image, so `source` stays at 32.
  const Case cases[] = {
      {72, 16, 16, "BTN_OK"},      {96, 16, 16, "BTN_OK"},      {110, 16, 16, "BTN_OK"},
      {120, 16, 16, "BTN_OK"},     {121, 24, 24, "BTN_OK_150"},  // 20 is no stock width
      {144, 24, 24, "BTN_OK_150"}, {168, 24, 24, "BTN_OK_150"},  // 28 → 150 %
      {192, 32, 32, "BTN_OK_200"}, {216, 32, 32, "BTN_OK_200"},  // 36 → 2.25 → 200 %
      {240, 32, 32, "BTN_OK_200"},                               // 40 → 2.5 → 200 % (even)
      {288, 48, 32, "BTN_OK_200"},                               // 48: scaled from the widest
      {336, 64, 32, "BTN_OK_200"},                               // 56 → 3.5 → 400 %
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ppi);
    const int wanted = WantedGlyphWidth(c.ppi);
    EXPECT_EQ(wanted, c.wanted);
    EXPECT_EQ(SourceGlyphWidth(wanted), c.source);
    EXPECT_EQ(GlyphResourceName("BTN_OK", SourceGlyphWidth(wanted)), c.resource);
  }
  // No row above yields 20 as a wanted width, so the choice of the source image is checked here on
  // its own.
  EXPECT_EQ(SourceGlyphWidth(20), 24);  // the smallest image at least as wide
  EXPECT_EQ(GlyphResourceName("BTN_CLOSE", 16), "BTN_CLOSE");
}

TEST(GuiPlacement, CentredThenKeptInsideTheWorkArea) {
  const Rect screen{0, 0, 1280, 1024};
  struct Case {
    const char* name;
    int width, height;
    Rect area, work;
    Point expected;
  };
  // Centring uses `area`, the limits come from `work`. A window of 600 by 900 starts at (1024 -
  // 900) / 2 = 62 and would end at 962, below 944, so it moves up to 44. Where both limits cannot
  // hold, the left and top ones must win: at a height of 1000 the bottom limit would ask for 24,
  // but the work area begins at 40.
  const Case cases[] = {
      {"centred", 680, 280, screen, screen, {300, 372}},
      {"task bar at the bottom does not matter when it fits",
       680,
       280,
       screen,
       {0, 0, 1280, 984},
       {300, 372}},
      {"pushed up above a tall task bar", 600, 900, screen, {0, 0, 1280, 944}, {340, 44}},
      {"task bar at the top pushes down", 600, 1000, screen, {0, 40, 1280, 984}, {340, 40}},
      {"larger than the work area: left and top win",
       1400,
       1100,
       screen,
       {0, 30, 1280, 994},
       {0, 30}},
      {"primary monitor away from the origin",
       400,
       200,
       {1920, 0, 1024, 768},
       {1920, 0, 1024, 728},
       {2232, 284}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Point p = CentreInWorkArea(c.width, c.height, c.area, c.work);
    EXPECT_EQ(p.x, c.expected.x);
    EXPECT_EQ(p.y, c.expected.y);
  }
}

TEST(GuiRadioGroup, TwoColumnsFillTheClientAreaInsideSixPixelMargins) {
  // The margins leave 324 - 12 = 312, which makes two columns of 156, the second starting at 6 +
  // 156 = 162.
  const auto rects = LayOutRadioButtons(2, 2, 324, 43);
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_EQ(rects[0], (Rect{6, 0, 156, 43}));
  EXPECT_EQ(rects[1], (Rect{162, 0, 156, 43}));
  // An odd width: the columns still meet and reach the right margin exactly.
  const auto odd = LayOutRadioButtons(2, 2, 215, 28);
  EXPECT_EQ(odd[0].right(), odd[1].left);
  EXPECT_EQ(odd[1].right(), 215 - 6);
  // Too small: the buttons shrink, they never get a negative size.
  for (const Rect& r : LayOutRadioButtons(2, 2, 10, 5)) {
    EXPECT_GE(r.width, 0);
    EXPECT_EQ(r.left >= 6, true);
  }
  // More items than columns: rows share the height.
  const auto rows = LayOutRadioButtons(3, 2, 100, 40);
  // Items fill a row before the next one begins, so the third stands below the first: (100 - 12) /
  // 2 = 44 wide and 40 / 2 = 20 high.
  EXPECT_EQ(rows[2], (Rect{6, 20, 44, 20}));
}

TEST(GuiBitBtn, GlyphAndCaptionAreCentredTogetherFourPixelsApart) {
  const ButtonContent c = LayOutButtonContent(113, 45, 24, 24, 30, 20);
  // The 58 is 24 + 4 + 30: glyph, gap and caption. Halves are cut off here, not rounded to even:
  // 27.5 gives 27, and the top is (45 - 24) / 2 = 10.5, so 10.
  EXPECT_EQ(c.glyph, (Rect{27, 10, 24, 24}));  // (113 - 58) / 2
  EXPECT_EQ(c.caption, (Rect{55, 12, 30, 20}));
  // Without a glyph the caption alone is centred.
  const ButtonContent bare = LayOutButtonContent(113, 45, 0, 0, 30, 20);
  // The gap goes away with the glyph: (113 - 30) / 2 = 41.5, so 41.
  EXPECT_EQ(bare.caption.left, 41);
}

TEST(GuiStartup, ShowValueDecidesTheFirstWindowState) {
  // The value 3 would maximize the window, so this shows that the flag is looked at first.
  EXPECT_EQ(WindowStateFromShowValue(false, 3), WindowState::kNormal);  // no show value given
  for (int value : {2, 6, 7})
    EXPECT_EQ(WindowStateFromShowValue(true, value), WindowState::kMinimized);
  EXPECT_EQ(WindowStateFromShowValue(true, 3), WindowState::kMaximized);
  EXPECT_EQ(WindowStateFromShowValue(true, 11), WindowState::kFullScreen);
  // Together with the values above, this covers 0 to 12 without a hole.
  for (int value : {0, 1, 4, 5, 8, 9, 10, 12}) {
    EXPECT_EQ(WindowStateFromShowValue(true, value), WindowState::kNormal) << value;
  }
}

}  // namespace
}  // namespace gui
