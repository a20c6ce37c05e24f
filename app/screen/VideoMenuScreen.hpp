#pragma once
#include <memory>
#include <vector>

#include "app/abstract/Screen.hpp"
#include "runtime/core/Loop.hpp"

// The hub of one family: its photos, its background and, once both are set, the video.
class VideoMenuScreen : public Screen {
 public:
  VideoMenuScreen();
  void init() override;
  void dispose() override;

 private:
  void onCreate();
  std::vector<rt::NodePtr> _marks;
  rt::Timer _finalTimer;
};
