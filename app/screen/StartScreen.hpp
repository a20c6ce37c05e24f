#pragma once
#include "app/abstract/Screen.hpp"

// The app's version and the two ways on: sign in, or create an account.
class StartScreen : public Screen {
 public:
  StartScreen();
  void init() override;

 private:
  void goOnline(ScreenClassRef next);
};
