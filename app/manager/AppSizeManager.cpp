#include "app/manager/AppSizeManager.hpp"

#include <algorithm>

#include "runtime/display/Stage.hpp"

namespace {
// The largest scale at which a design area of w × h fits the screen between its insets: the same
// scale as the whole screen gives wherever the area still fits below the top inset.
double fitScale(const rt::Stage& stage, double w, double h) {
  rt::ScreenInsets in = stage.safeAreaInsets();
  double safeW = stage.fullScreenWidth() - in.left - in.right;
  double safeH = stage.fullScreenHeight() - in.top - in.bottom;
  return std::min(safeW / w, safeH / h);
}
}  // namespace

AppSizeManager::AppSizeManager(rt::ContainerPtr container) : _container(std::move(container)) { setPortraiteSize(); }

void AppSizeManager::setPortraiteSize() {
  rt::Stage* stage = _container->stage();
  if (!stage) return;
  stage->setOrientation(stage->defaultOrientation());
  if (_defaultScale == 0) {
    rt::ScreenInsets in = stage->safeAreaInsets();
    double s = fitScale(*stage, DEFAULT_WIDTH, DEFAULT_HEIGHT);
    double safeW = stage->fullScreenWidth() - in.left - in.right;
    // Centred between the side insets, hung from the top one.
    _defaultShiftX = static_cast<std::uint32_t>(in.left + (safeW - DEFAULT_WIDTH * s) / 2);
    _defaultShiftY = static_cast<std::uint32_t>(in.top);
    _defaultScale = s;
  }
  _container->setPosition(_defaultShiftX, _defaultShiftY);
  _container->setScale(_defaultScale, _defaultScale);
}

void AppSizeManager::setLandscapeSize() {
  rt::Stage* stage = _container->stage();
  if (!stage) return;
  stage->setOrientation(rt::Orientation::LandscapeRight);
  double s = fitScale(*stage, DEFAULT_HEIGHT, DEFAULT_WIDTH);
  rt::ScreenInsets in = stage->safeAreaInsets();
  _container->setScale(s, s);
  _container->setPosition(in.left, in.top);
}
