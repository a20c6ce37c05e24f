#pragma once
#include "runtime/core/Events.hpp"
#include "runtime/display/Node.hpp"

// Stage set-up and the app's activation flag; re-announces "activate" / "deactivate" after the
// flag has changed, so that listeners can read it.
class StageManager : public rt::EventDispatcher {
 public:
  static constexpr std::uint32_t BACKGROUND_COLOR = 0xF5F8F8;

  explicit StageManager(rt::ContainerPtr container);
  bool isActivated() const { return _isActivated; }

 private:
  rt::ContainerPtr _container;
  bool _isActivated = true;
  rt::Listeners _stageListeners;
};
