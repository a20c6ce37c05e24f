#pragma once
#include <cstdint>

#include "runtime/display/Node.hpp"

// Fits the 697 × 1239 design area onto the screen, in portrait and in landscape, clear of the
// screen's system bars and camera cut-out (its safe-area insets).
class AppSizeManager {
 public:
  static constexpr int DEFAULT_WIDTH = 697;
  static constexpr int DEFAULT_HEIGHT = 1239;
  // How far below the design area a screen's art reaches: the tallest phones show this much (design
  // units; 2532 x 1170 shows 1508).
  static constexpr int BLEED_HEIGHT = 1539;
  // How far above it: the design area hangs below a notched phone's status bar, which shows the art
  // behind it (design units; 2532 x 1170 with its 141-pixel top inset shows 84).
  static constexpr int BLEED_TOP = 120;

  explicit AppSizeManager(rt::ContainerPtr container);

  // The portrait fit is worked out once and reused, so leaving landscape restores it exactly.
  void setPortraiteSize();
  void setLandscapeSize();

  double defaultScale() const { return _defaultScale; }

 private:
  rt::ContainerPtr _container;
  double _defaultScale = 0;
  std::uint32_t _defaultShiftX = 0;
  std::uint32_t _defaultShiftY = 0;
};
