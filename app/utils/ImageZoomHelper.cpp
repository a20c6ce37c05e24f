/*
 * Tweens a node's two scales to a target half or twice as large and moves the node as they change,
 * so that one point keeps its place.
 */
#include "app/utils/ImageZoomHelper.hpp"

#include <algorithm>


void ImageZoomHelper::zoomImage(const rt::NodePtr& image, rt::Point point, double seconds, bool zoomIn, double lateMs) {
  if (!image) return;
  _image = image;
  _point = point;
  double sx = zoomIn ? std::min(image->scaleX() / scaleFactor, maxScale) : std::max(image->scaleX() * scaleFactor, minScale);
  double sy = zoomIn ? std::min(image->scaleY() / scaleFactor, maxScale) : std::max(image->scaleY() * scaleFactor, minScale);
  std::erase_if(_tweens, [](const rt::Tween& t) { return !t.running(); });
  _tweens.push_back(rt::Tween::scale(image, sx, sy, seconds, [this] { follow(); }, [this] { follow(); }, lateMs));
}

void ImageZoomHelper::follow() {
  auto image = _image.lock();
  if (!image) return;
  // With x = 100 and a scale of 2 the node goes to -100, and the point lands at -100 + 200 = 100
  // again.
  image->setPosition(_point.x - _point.x * image->scaleX(), _point.y - _point.y * image->scaleY());
}
