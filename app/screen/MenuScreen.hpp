#pragma once
#include "app/abstract/Screen.hpp"

// The main menu: open a saved family or start a new one.
class MenuScreen : public Screen {
 public:
  MenuScreen();
  void init() override;
};
