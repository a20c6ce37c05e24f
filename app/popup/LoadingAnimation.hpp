#pragma once
#include <cstdint>

#include "runtime/core/Loop.hpp"
#include "runtime/display/Node.hpp"

// The spinner: twelve rounded bars, each one twelfth brighter than the one before, whose bright
// head steps one bar clockwise every 70 ms.
class LoadingAnimation : public rt::Clip {
 public:
  static constexpr double INTERVAL_MS = 70;

  explicit LoadingAnimation(std::uint32_t color = 0xFFFFFF);
  void stopAnim();
  int rotate() const { return _rotate; }

 private:
  void draw(int startAngle);
  std::uint32_t _color;
  rt::ContainerPtr _anim;
  int _rotate = 0;
  std::unique_ptr<rt::Timer> _animTimer;
};
