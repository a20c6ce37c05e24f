#pragma once
#include "app/abstract/Screen.hpp"

// The first screen: artwork only, shown while the app starts.
class IntroScreen : public Screen {
 public:
  IntroScreen();
};
