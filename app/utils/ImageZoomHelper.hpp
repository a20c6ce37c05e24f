#pragma once
#include <memory>
#include <vector>

#include "runtime/display/Geometry.hpp"
#include "runtime/display/Node.hpp"
#include "runtime/display/Tween.hpp"


// Zooms a display object about a fixed point: the point, in the object's own coordinates, stays
// where it is in its parent's while the two scales tween.
class ImageZoomHelper {
 public:
  static constexpr double scaleFactor = 0.5;
  static constexpr double maxScale = 2;
  static constexpr double minScale = 0.25;

  // lateMs: how long ago the zoom should have begun (Tween::scale).
  static void zoomImage(const rt::NodePtr& image, rt::Point point, double seconds, bool zoomIn, double lateMs = 0);
  // Stops every running zoom (end of a run).
  static void reset();

 private:
  static void follow();
  static inline std::weak_ptr<rt::Node> _image;
  static inline rt::Point _point;
  static inline std::vector<rt::Tween> _tweens;
};
