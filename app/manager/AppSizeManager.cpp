/*
 * Scales the container by the smaller of the two side ratios, so that the whole design area fits
 * the screen.
 */
#include "manager/AppSizeManager.hpp"

#include "runtime/display/Stage.hpp"

AppSizeManager::AppSizeManager(rt::ContainerPtr container) : _container(std::move(container)) { setPortraiteSize(); }

void AppSizeManager::setPortraiteSize() {
  rt::Stage* stage = _container->stage();
  // Off the stage nothing is measured: the scale stays 0 and a later call works it out.
  if (!stage) return;
  stage->setOrientation(stage->defaultOrientation());
  // Zero means not measured yet. On a 1536 x 2048 screen the ratios are about 2.204 and 1.653; the
  // smaller wins, and the shift is (1536 - 1152.1) / 2, cut to 191.
  if (_defaultScale == 0) {
    auto w = static_cast<std::uint32_t>(stage->fullScreenWidth());
    auto h = static_cast<std::uint32_t>(stage->fullScreenHeight());
    double sx = w / static_cast<double>(DEFAULT_WIDTH);
    double sy = h / static_cast<double>(DEFAULT_HEIGHT);
    double s = sx < sy ? sx : sy;
    _defaultShiftX = static_cast<std::uint32_t>((w - DEFAULT_WIDTH * s) / 2);
    _defaultScale = s;
  }
  _container->setX(_defaultShiftX);
  _container->setScale(_defaultScale, _defaultScale);
}

void AppSizeManager::setLandscapeSize() {
  rt::Stage* stage = _container->stage();
  if (!stage) return;
  stage->setOrientation(rt::Orientation::LandscapeRight);
  double w = stage->fullScreenWidth(), h = stage->fullScreenHeight();
  // The design's sides swap: screen height goes against design width, screen width against design
  // height.
  double sa = h / DEFAULT_WIDTH, sb = w / DEFAULT_HEIGHT;
  double s = sa < sb ? sa : sb;
  _container->setScale(s, s);
  _container->setX(0);
}
