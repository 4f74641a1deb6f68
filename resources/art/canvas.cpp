/*
 * Shapes here are closures that give the signed distance from a point to an edge, and Canvas turns
 * those distances into pixels. The factories capture their parameters by value, so a shape stays
 * usable after its arguments are gone. Fill samples a shape at pixel centres, converts the
 * distance to coverage and blends the colour over what the buffer already holds, so later calls
 * lie on top of earlier ones.
 */
#include "resources/art/canvas.h"

#include <algorithm>
#include <cmath>

namespace art {
namespace {

double Length(double x, double y) {
  return std::sqrt(x * x + y * y);
}

// Projects p onto the line through a and b, then clamps the position to the segment, which is what
// rounds the ends of a stroke. When a equals b, span is 0 and t stays 0, so the result is the
// distance to that point.
double DistanceToSegment(Point p, Point a, Point b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double span = dx * dx + dy * dy;
  double t = span > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / span : 0;
  t = std::clamp(t, 0.0, 1.0);
  return Length(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

}  // namespace

Shape Circle(Point c, double radius) {
  return [=](Point p) { return Length(p.x - c.x, p.y - c.y) - radius; };
}

Shape Ellipse(Point c, double rx, double ry) {
  // Distance in the stretched space, scaled back by the shorter radius: exact on the axes
  // and close enough elsewhere for a one-pixel edge.
  return
      [=](Point p) { return (Length((p.x - c.x) / rx, (p.y - c.y) / ry) - 1) * std::min(rx, ry); };
}

Shape Ring(Point c, double radius, double thickness) {
  return [=](Point p) { return std::abs(Length(p.x - c.x, p.y - c.y) - radius) - thickness / 2; };
}

Shape RoundedRect(Point tl, Point br, double r) {
  const double cx = (tl.x + br.x) / 2, cy = (tl.y + br.y) / 2;
  // Half sizes of the inner box, shrunk by r so that subtracting r later rounds the corners. For a
  // box from 0 to 10 with r 2, hx is 3; at (10, 5) qx is 2 and qy is -3, which gives 2 + 0 - 2 =
  // 0, on the edge.
  const double hx = (br.x - tl.x) / 2 - r, hy = (br.y - tl.y) / 2 - r;
  return [=](Point p) {
    const double qx = std::abs(p.x - cx) - hx, qy = std::abs(p.y - cy) - hy;
    return Length(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - r;
  };
}

Shape Stroke(Point a, Point b, double width) {
  return [=](Point p) { return DistanceToSegment(p, a, b) - width / 2; };
}

Shape Polyline(std::vector<Point> points, double width) {
  return [points = std::move(points), width](Point p) {
    // Needs at least one point. A single point skips the loop and gives a disc with a diameter of
    // width.
    double nearest = DistanceToSegment(p, points.front(), points.front());
    for (size_t i = 1; i < points.size(); ++i)
      nearest = std::min(nearest, DistanceToSegment(p, points[i - 1], points[i]));
    return nearest - width / 2;
  };
}

Canvas::Canvas(uint32_t width, uint32_t height)
    : width_(width), height_(height), rgba_(size_t{width} * height * 4, 0) {}

Canvas::Canvas(uint32_t width, uint32_t height, std::vector<uint8_t> rgba)
    : width_(width), height_(height), rgba_(std::move(rgba)) {
  // Fill indexes by width and height alone, so the buffer must have exactly this size: short input
  // is padded with transparent pixels and excess bytes are dropped.
  rgba_.resize(size_t{width} * height * 4);
}

void Canvas::Fill(const Shape& shape, Colour colour) {
  Fill(shape, colour, {0, 0}, {double(width_), double(height_)});
}

void Canvas::Fill(const Shape& shape, Colour colour, Point bounds_min, Point bounds_max) {
  const auto clamp_to = [](double v, uint32_t limit) {
    // Clamps before the cast, because converting a negative double to an unsigned type is
    // undefined.
    return static_cast<uint32_t>(std::clamp(v, 0.0, double(limit)));
  };
  // Widens the bounds by a pixel for the soft edge; x1 and y1 are exclusive.
  const uint32_t x0 = clamp_to(std::floor(bounds_min.x) - 1, width_);
  const uint32_t y0 = clamp_to(std::floor(bounds_min.y) - 1, height_);
  const uint32_t x1 = clamp_to(std::ceil(bounds_max.x) + 1, width_);
  const uint32_t y1 = clamp_to(std::ceil(bounds_max.y) + 1, height_);
  for (uint32_t y = y0; y < y1; ++y) {
    for (uint32_t x = x0; x < x1; ++x) {
      // Coverage of the pixel: full inside, none outside, linear across the one-pixel edge.
      const double coverage = std::clamp(0.5 - shape({x + 0.5, y + 0.5}), 0.0, 1.0);
      if (coverage <= 0) continue;
      const double src_a = coverage * colour.a / 255.0;
      uint8_t* px = &rgba_[(size_t{y} * width_ + x) * 4];
      const double dst_a = px[3] / 255.0;
      // Half coverage of opaque 200 over opaque 100 gives alpha 1 and colour 150. Over a
      // transparent pixel the colour stays 200 and only alpha drops, to 128, because mix divides
      // by out_a.
      const double out_a = src_a + dst_a * (1 - src_a);
      const auto mix = [&](uint8_t src, uint8_t dst) {
        return static_cast<uint8_t>(std::lround((src * src_a + dst * dst_a * (1 - src_a)) / out_a));
      };
      px[0] = mix(colour.r, px[0]);
      px[1] = mix(colour.g, px[1]);
      px[2] = mix(colour.b, px[2]);
      px[3] = static_cast<uint8_t>(std::lround(out_a * 255));
    }
  }
}

}  // namespace art
