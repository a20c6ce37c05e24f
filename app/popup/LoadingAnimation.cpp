#include "app/popup/LoadingAnimation.hpp"

#include "runtime/display/Shape.hpp"

LoadingAnimation::LoadingAnimation(std::uint32_t color) : _color(color), _anim(std::make_shared<rt::Container>()) {
  addChild(_anim);
  draw(0);
  _animTimer = std::make_unique<rt::Timer>();
  // The timer lives in this object and dies with it, so the raw this cannot outlive it.
  _animTimer->start(INTERVAL_MS, true, [this] {
    _rotate += 30;
    // Keeps the angle between 0 and 330, twelve steps to a turn.
    if (_rotate == 360) _rotate = 0;
    draw(_rotate);
  });
}

void LoadingAnimation::draw(int startAngle) {
  if (!_anim) return;
  _anim->removeChildren();
  auto group = std::make_shared<rt::Container>();
  for (int k = 1; k <= 12; ++k) {
    auto bar = std::make_shared<rt::Shape>();
    bar->beginFill(_color, 1);
    bar->drawRoundRect(-2, 30, 12, 40, 25, 25);
    bar->endFill();
    // Bar 12 lands on startAngle + 360, the start angle itself, with alpha 1; bar 1 has alpha
    // 1/12.
    bar->setRotation(k * 30 + startAngle);
    bar->setAlpha(k / 12.0);
    group->addChild(bar);
  }
  _anim->addChild(group);
}

void LoadingAnimation::stopAnim() {
  if (_anim) {
    removeChild(_anim);
    _anim.reset();
  }
  _animTimer.reset();
}
