#pragma once
#include <memory>
#include <vector>

#include "runtime/display/Geometry.hpp"
#include "runtime/display/Node.hpp"
#include "runtime/display/Tween.hpp"


// Zooms a display object about a fixed point: the point, in the object's own coordinates, stays
// where it is in its parent's while the two scales tween. The zooms stop when the helper goes.
class ImageZoomHelper {
 public:
  static constexpr double scaleFactor = 0.5;
  static constexpr double maxScale = 2;
  static constexpr double minScale = 0.25;

  ImageZoomHelper() = default;
  // The tweens call back into this helper.
  ImageZoomHelper(const ImageZoomHelper&) = delete;
  ImageZoomHelper& operator=(const ImageZoomHelper&) = delete;

  // lateMs: how long ago the zoom should have begun (Tween::scale).
  void zoomImage(const rt::NodePtr& image, rt::Point point, double seconds, bool zoomIn, double lateMs = 0);

 private:
  void follow();
  std::weak_ptr<rt::Node> _image;
  rt::Point _point;
  std::vector<rt::Tween> _tweens;
};
