#pragma once
#include "runtime/core/Image.hpp"
#include "runtime/display/Node.hpp"

// A finger's photo shown in a member picture's window.
struct PhotoWindowHelper {
  // Puts the photo, smoothed, in `place` and fits it by one uniform scale: its shorter side fills the
  // window, which cuts off the rest. `place` goes to the window's top-left corner and is masked by it.
  static void showInWindow(rt::Container& place, const rt::NodePtr& window, const rt::ImagePtr& photo);
};
