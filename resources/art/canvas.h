// A small vector painter for the program's pictures: flat-coloured shapes given by their
// signed distance (in pixels, negative inside), edges anti-aliased over one pixel, painted
// over each other with straight-alpha "over" compositing. Deterministic: only + - * / and
// sqrt, so a tree gives the same pixels on every build.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace art {

struct Colour {
  uint8_t r, g, b, a = 255;
};

struct Point {
  double x, y;
};

// Signed distance from a point to a shape's edge.
using Shape = std::function<double(Point)>;

Shape Circle(Point centre, double radius);
Shape Ellipse(Point centre, double radius_x, double radius_y);
Shape Ring(Point centre, double radius, double thickness);  // radius to the middle of the band
Shape RoundedRect(Point top_left, Point bottom_right, double corner_radius);
Shape Stroke(Point from, Point to, double width);  // a line with round ends
// A polyline with round joins and ends.
Shape Polyline(std::vector<Point> points, double width);

class Canvas {
 public:
  Canvas(uint32_t width, uint32_t height);  // fully transparent
  // Given pixels: straight-alpha RGBA, rows top-down, width × height × 4 bytes.
  Canvas(uint32_t width, uint32_t height, std::vector<uint8_t> rgba);

  // Paints `shape` in `colour`; `bounds` limits the pixels looked at (a shape never reaches
  // past its own bounding box plus one pixel).
  void Fill(const Shape& shape, Colour colour, Point bounds_min, Point bounds_max);
  // The same over the whole canvas.
  void Fill(const Shape& shape, Colour colour);

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  const std::vector<uint8_t>& rgba() const { return rgba_; }

 private:
  uint32_t width_, height_;
  std::vector<uint8_t> rgba_;
};

}  // namespace art
