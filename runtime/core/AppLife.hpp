#pragma once
#include "runtime/core/Events.hpp"

namespace rt {

// The app's life on the device: "activate" when it comes to the foreground, "deactivate" when it
// goes to the background. Its host owns it and reports the changes; the stage and services listen here.
class AppLife : public EventDispatcher {
 public:
  bool isActive() const { return _active; }
  // Dispatches only on a change.
  void setActive(bool active);

 private:
  bool _active = true;
};

}  // namespace rt
