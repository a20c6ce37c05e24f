#pragma once
#include <algorithm>
#include <cmath>

namespace rt {

struct Point {
  double x = 0, y = 0;
};

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
  double right() const { return x + width; }
  double bottom() const { return y + height; }
  // Right and bottom edges are outside, so rectangles side by side never both claim a point: with
  // x 0 and width 10, 10 is out.
  bool contains(double px, double py) const { return px >= x && py >= y && px < right() && py < bottom(); }
  // The smallest rectangle holding both; an empty side is ignored.
  Rect united(const Rect& o) const {
    if (empty()) return o;
    if (o.empty()) return *this;
    double l = std::min(x, o.x), t = std::min(y, o.y);
    return {l, t, std::max(right(), o.right()) - l, std::max(bottom(), o.bottom()) - t};
  }
};

// A 2-D affine transform: x' = a x + c y + tx, y' = b x + d y + ty.
struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  bool operator==(const Matrix&) const = default;

  static Matrix scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
  static Matrix translate(double x, double y) { return {1, 0, 0, 1, x, y}; }
  // Degrees, clockwise with y down.
  static Matrix rotate(double degrees) {
    double r = degrees * M_PI / 180.0;
    return {std::cos(r), std::sin(r), -std::sin(r), std::cos(r), 0, 0};
  }
  // this applied first, then o.
  Matrix then(const Matrix& o) const {
    // Order matters: scale by 2 then translate by 10 takes x = 3 to 16, while the reverse order
    // gives 26.
    return {a * o.a + b * o.c, a * o.b + b * o.d, c * o.a + d * o.c, c * o.b + d * o.d,
            tx * o.a + ty * o.c + o.tx, tx * o.b + ty * o.d + o.ty};
  }
  Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
  Matrix inverted() const {
    double det = a * d - b * c;
    // A flattened matrix, such as one with a scale of 0, has no inverse; the zero matrix returned
    // sends every point to (0, 0).
    if (det == 0) return {0, 0, 0, 0, 0, 0};
    return {d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det, (b * tx - a * ty) / det};
  }
  Rect applyRect(const Rect& r) const {
    if (r.empty()) return {};
    // All four corners are needed, since rotation changes which ones are outermost. The result is
    // the upright box around them: a unit square turned by 45 degrees gives sides of about 1.414.
    Point p[4] = {apply({r.x, r.y}), apply({r.right(), r.y}), apply({r.x, r.bottom()}), apply({r.right(), r.bottom()})};
    double l = p[0].x, t = p[0].y, rr = p[0].x, bb = p[0].y;
    for (auto& q : p) {
      l = std::min(l, q.x);
      t = std::min(t, q.y);
      rr = std::max(rr, q.x);
      bb = std::max(bb, q.y);
    }
    return {l, t, rr - l, bb - t};
  }
};

// Per channel: c × multiplier + offset on unpremultiplied colour, clamped to 0..255.
struct ColorTransform {
  double redMultiplier = 1, greenMultiplier = 1, blueMultiplier = 1, alphaMultiplier = 1;
  double redOffset = 0, greenOffset = 0, blueOffset = 0, alphaOffset = 0;

  bool isIdentity() const {
    return redMultiplier == 1 && greenMultiplier == 1 && blueMultiplier == 1 && alphaMultiplier == 1 &&
           redOffset == 0 && greenOffset == 0 && blueOffset == 0 && alphaOffset == 0;
  }
  bool operator==(const ColorTransform&) const = default;
  // Only darkens: every colour channel multiplied alike by at most 1, alpha as it is.
  bool darkensOnly() const {
    return alphaMultiplier == 1 && redOffset == 0 && greenOffset == 0 && blueOffset == 0 && alphaOffset == 0 &&
           redMultiplier == greenMultiplier && greenMultiplier == blueMultiplier && redMultiplier <= 1;
  }
  // This transform, then the colour channels multiplied by `brightness`.
  ColorTransform thenDarkened(double brightness) const {
    ColorTransform ct = *this;
    for (double* v : {&ct.redMultiplier, &ct.greenMultiplier, &ct.blueMultiplier, &ct.redOffset, &ct.greenOffset, &ct.blueOffset}) *v *= brightness;
    return ct;
  }
  // The colour one 0xAARRGGBB pixel becomes.
  unsigned applyTo(unsigned argb) const {
    auto ch = [](double v) { return static_cast<unsigned>(std::clamp(std::round(v), 0.0, 255.0)); };
    unsigned a = ch(((argb >> 24) & 0xFF) * alphaMultiplier + alphaOffset);
    unsigned r = ch(((argb >> 16) & 0xFF) * redMultiplier + redOffset);
    unsigned g = ch(((argb >> 8) & 0xFF) * greenMultiplier + greenOffset);
    unsigned b = ch((argb & 0xFF) * blueMultiplier + blueOffset);
    return (a << 24) | (r << 16) | (g << 8) | b;
  }
};

}  // namespace rt
