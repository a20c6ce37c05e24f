#pragma once
#include <memory>

#include "app/abstract/Screen.hpp"

// Leafs through the backgrounds; Done chooses the one shown.
class SetBackgroundScreen : public Screen {
 public:
  SetBackgroundScreen();
  void init() override;

 private:
  std::shared_ptr<rt::Clip> _icon;
  int _numBackgrounds = 1;
};
