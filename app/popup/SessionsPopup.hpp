#pragma once
#include <vector>

#include "app/abstract/Screen.hpp"
#include "runtime/core/Loop.hpp"

// The saved families, one tile each, with a countdown on those that made a video: such a family
// is deleted a day after its first video.
class SessionsPopup : public Screen {
 public:
  static constexpr double DAY = 86400000;
  static constexpr int TILES = 4;

  SessionsPopup();
  void init() override;
  void dispose() override;

 private:
  void buildList();
  void clearList();
  // False when the record had run out and is gone: the list was rebuilt or the popup closed.
  bool checkExpiry(const rt::ContainerPtr& tile, double videoTime);
  void removeExpired(const rt::ContainerPtr& tile);
  void onTick();
  void onSession(const rt::Node& tile);

  std::vector<rt::ContainerPtr> _tiles;
  std::vector<rt::ContainerPtr> _sessions;
  std::vector<rt::ContainerPtr> _timerSessions;
  std::vector<double> _sessionsTime;
  rt::Timer _timer;
  rt::Listeners _tileListeners;
  bool _isNoSessions = false;
  // While init runs the popup is not on the stack yet: handing over must not close another one.
  bool _opening = false;
};
