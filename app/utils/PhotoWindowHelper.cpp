#include "app/utils/PhotoWindowHelper.hpp"

#include "runtime/display/Picture.hpp"

void PhotoWindowHelper::showInWindow(rt::Container& place, const rt::NodePtr& window, const rt::ImagePtr& photo) {
  place.addChild(std::make_shared<rt::Picture>(photo, true));
  if (place.width() < place.height()) {
    place.setWidth(window->width());
    place.setScaleY(place.scaleX());
  } else {
    place.setHeight(window->height());
    place.setScaleX(place.scaleY());
  }
  place.setPosition(window->x(), window->y());
  place.setMask(window);
  // A photo of any size is scaled down once, not on every frame.
  place.setCacheAsBitmap(true);
}
