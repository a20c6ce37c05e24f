#pragma once
#include <cstdint>
#include <vector>

#include "runtime/display/Node.hpp"

namespace rt {

// Vector drawing set by code: fills of rectangles, rounded rectangles, circles and paths. A fill
// runs from beginFill to endFill (or to the next beginFill); drawing outside a fill shows nothing.
// Paths fill even-odd.
class Shape : public Node {
 public:
  void clear();
  void beginFill(std::uint32_t rgb, double alpha = 1);
  void endFill();
  void drawRect(double x, double y, double w, double h);
  // Corners drawn with an ellipse of ellipseW × ellipseH (ellipseH < 0: same as ellipseW); each
  // radius is held to half its side, so a wide ellipse rounds a narrow bar across its whole width.
  void drawRoundRect(double x, double y, double w, double h, double ellipseW, double ellipseH = -1);
  void drawCircle(double cx, double cy, double radius);
  void moveTo(double x, double y);
  void lineTo(double x, double y);
  // Quadratic curve through the control point.
  void curveTo(double controlX, double controlY, double x, double y);
  void closePath();

  Rect contentBounds() const override;
  void drawContent(cairo_t* cr, const DrawContext& ctx) const override;
  bool drawsInBands() const override { return true; }
  bool hitContent(Point local) const override;
  bool drawsOwnAlpha() const override { return true; }
  bool drawsDimmed() const override { return true; }

 private:
  enum class Op { Move, Line, Curve, Close, Rect, RoundRect, Circle };
  struct Cmd {
    Op op;
    double v[6];
  };
  struct Fill {
    std::uint32_t rgb;
    double alpha;
    std::vector<Cmd> cmds;
  };
  void add(Op op, std::initializer_list<double> values);
  void tracePath(cairo_t* cr, const Fill& f) const;

  std::vector<Fill> _fills;
  bool _open = false;  // a fill is being drawn
  Point _pen;          // end of the path so far, in own coordinates
  mutable Rect _bounds;
  mutable bool _boundsDirty = false;
};

using ShapePtr = std::shared_ptr<Shape>;

}  // namespace rt
