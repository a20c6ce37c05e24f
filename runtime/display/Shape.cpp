/*
 * Records drawing calls as small commands grouped by fill, and replays them as cairo paths to
 * paint them and to test whether a point is hit. The drawing methods go through add, which drops a
 * command while no fill is open, so beginFill has to come first. drawContent and hitContent share
 * tracePath and the even-odd rule, so both see the same outline. The bounding box is worked out
 * from the same commands on demand and kept until a new command or clear marks it stale.
 */
#include "runtime/display/Shape.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace rt {
namespace {
// Control-point distance of a quarter ellipse drawn as one cubic Bézier.
constexpr double kKappa = 0.5522847498307936;

// Goes clockwise from the top edge, each corner one curve between the points where the radii end.
// With rx 10, kx is about 5.52, so the control points lie about 4.48 in from the side. Expects
// radii already held to half their side, as drawRoundRect does.
void roundRectPath(cairo_t* cr, double x, double y, double w, double h, double rx, double ry) {
  double kx = rx * kKappa, ky = ry * kKappa;
  double r = x + w, b = y + h;
  cairo_new_sub_path(cr);
  cairo_move_to(cr, x + rx, y);
  cairo_line_to(cr, r - rx, y);
  cairo_curve_to(cr, r - rx + kx, y, r, y + ry - ky, r, y + ry);
  cairo_line_to(cr, r, b - ry);
  cairo_curve_to(cr, r, b - ry + ky, r - rx + kx, b, r - rx, b);
  cairo_line_to(cr, x + rx, b);
  cairo_curve_to(cr, x + rx - kx, b, x, b - ry + ky, x, b - ry);
  cairo_line_to(cr, x, y + ry);
  cairo_curve_to(cr, x, y + ry - ky, x + rx - kx, y, x + rx, y);
  cairo_close_path(cr);
}

// A small surface for asking cairo whether a point is inside a path.
cairo_t* scratchContext() {
  // Kept for the whole run and shared by the hit tests, so path and settings carry over from one
  // call to the next. One pixel is enough because cairo_in_fill ignores the surface's size.
  static cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
  static cairo_t* cr = cairo_create(surface);
  return cr;
}
}  // namespace

void Shape::clear() {
  _fills.clear();
  _open = false;
  _pen = {};
  _boundsDirty = true;
  invalidate();
}

void Shape::beginFill(std::uint32_t rgb, double alpha) {
  // An empty fill changes neither picture nor bounds, so nothing is invalidated until add puts a
  // command in it.
  _fills.push_back({rgb & 0xFFFFFF, std::clamp(alpha, 0.0, 1.0), {}});
  _open = true;
}

void Shape::endFill() { _open = false; }

// Cmd holds six values, the most a caller may pass; Curve and RoundRect use all six, and unused
// ones stay zero.
void Shape::add(Op op, std::initializer_list<double> values) {
  if (!_open) return;
  Cmd c{op, {}};
  std::copy(values.begin(), values.end(), c.v);
  _fills.back().cmds.push_back(c);
  _boundsDirty = true;
  invalidate();
}

void Shape::drawRect(double x, double y, double w, double h) { add(Op::Rect, {x, y, w, h}); }

void Shape::drawRoundRect(double x, double y, double w, double h, double ellipseW, double ellipseH) {
  if (ellipseH < 0) ellipseH = ellipseW;
  // A 200 × 10 bar with an ellipse of 40 gets rx 20 and ry 5, so its ends are round over the full
  // height.
  double rx = std::clamp(ellipseW / 2, 0.0, std::abs(w) / 2);
  double ry = std::clamp(ellipseH / 2, 0.0, std::abs(h) / 2);
  add(Op::RoundRect, {x, y, w, h, rx, ry});
}

void Shape::drawCircle(double cx, double cy, double radius) { add(Op::Circle, {cx, cy, std::abs(radius)}); }

void Shape::moveTo(double x, double y) {
  add(Op::Move, {x, y});
  _pen = {x, y};
}

void Shape::lineTo(double x, double y) {
  add(Op::Line, {x, y});
  _pen = {x, y};
}

void Shape::curveTo(double controlX, double controlY, double x, double y) {
  // The start point is stored with the curve, so that contentBounds can read it without following
  // the path.
  add(Op::Curve, {_pen.x, _pen.y, controlX, controlY, x, y});
  _pen = {x, y};
}

void Shape::closePath() { add(Op::Close, {}); }

void Shape::tracePath(cairo_t* cr, const Fill& f) const {
  cairo_new_path(cr);
  for (const Cmd& c : f.cmds) {
    const double* v = c.v;
    switch (c.op) {
      case Op::Move:
        cairo_move_to(cr, v[0], v[1]);
        break;
      case Op::Line:
        if (cairo_has_current_point(cr)) cairo_line_to(cr, v[0], v[1]);
        else cairo_move_to(cr, v[0], v[1]);
        break;
      case Op::Curve: {
        // The quadratic as a cubic: control points two thirds of the way to the quadratic's one.
        if (!cairo_has_current_point(cr)) cairo_move_to(cr, v[0], v[1]);
        // From (0, 0) by (30, 60) to (60, 0) the cubic's control points are (20, 40) and (40, 40).
        double x0 = v[0], y0 = v[1], qx = v[2], qy = v[3], x = v[4], y = v[5];
        cairo_curve_to(cr, x0 + 2.0 / 3 * (qx - x0), y0 + 2.0 / 3 * (qy - y0), x + 2.0 / 3 * (qx - x),
                       y + 2.0 / 3 * (qy - y), x, y);
        break;
      }
      case Op::Close:
        cairo_close_path(cr);
        break;
      case Op::Rect:
        cairo_rectangle(cr, v[0], v[1], v[2], v[3]);
        break;
      case Op::RoundRect:
        if (v[4] <= 0 || v[5] <= 0) cairo_rectangle(cr, v[0], v[1], v[2], v[3]);
        else roundRectPath(cr, v[0], v[1], v[2], v[3], v[4], v[5]);
        break;
      case Op::Circle:
        // Without a new sub-path cairo_arc would first draw a line from the current point to the
        // circle.
        cairo_new_sub_path(cr);
        cairo_arc(cr, v[0], v[1], v[2], 0, 2 * M_PI);
        cairo_close_path(cr);
        break;
    }
  }
}

Rect Shape::contentBounds() const {
  if (!_boundsDirty) return _bounds;
  bool any = false;
  double l = 0, t = 0, r = 0, b = 0;
  auto take = [&](double x, double y) {
    if (!any) {
      l = r = x;
      t = b = y;
      any = true;
    }
    l = std::min(l, x);
    r = std::max(r, x);
    t = std::min(t, y);
    b = std::max(b, y);
  };
  for (const Fill& f : _fills) {
    for (const Cmd& c : f.cmds) {
      const double* v = c.v;
      switch (c.op) {
        case Op::Move:
        case Op::Line:
          take(v[0], v[1]);
          break;
        case Op::Curve:
          // The curve lies within the triangle of its end points and control point.
          take(v[0], v[1]);
          take(v[2], v[3]);
          take(v[4], v[5]);
          break;
        case Op::Close:
          break;
        case Op::Rect:
        case Op::RoundRect:
          take(v[0], v[1]);
          // Both corners are taken, so a negative width or height still gives a proper box.
          take(v[0] + v[2], v[1] + v[3]);
          break;
        case Op::Circle:
          take(v[0] - v[2], v[1] - v[2]);
          take(v[0] + v[2], v[1] + v[2]);
          break;
      }
    }
  }
  _bounds = any ? Rect{l, t, r - l, b - t} : Rect{};
  _boundsDirty = false;
  return _bounds;
}

void Shape::drawContent(cairo_t* cr, const DrawContext& ctx) const {
  if (ctx.prepare) return;
  cairo_save(cr);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  for (const Fill& f : _fills) {
    double a = f.alpha * ctx.alpha;
    if (f.cmds.empty() || a <= 0) continue;
    // One factor turns bytes into cairo's 0 to 1 range and dims them: a byte of 255 becomes 1 at
    // brightness 1, and 0.5 at brightness 0.5.
    double k = ctx.brightness / 255.0;
    cairo_set_source_rgba(cr, ((f.rgb >> 16) & 0xFF) * k, ((f.rgb >> 8) & 0xFF) * k, (f.rgb & 0xFF) * k, a);
    tracePath(cr, f);
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

bool Shape::hitContent(Point local) const {
  if (!contentBounds().contains(local.x, local.y)) return false;
  cairo_t* cr = scratchContext();
  cairo_identity_matrix(cr);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  // An invisible (alpha 0) fill still catches: it is how a hit area is drawn.
  for (const Fill& f : _fills) {
    if (f.cmds.empty()) continue;
    tracePath(cr, f);
    bool in = cairo_in_fill(cr, local.x, local.y);
    cairo_new_path(cr);
    if (in) return true;
  }
  return false;
}

}  // namespace rt
