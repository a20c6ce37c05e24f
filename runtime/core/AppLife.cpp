/*
 * Stores the new state before telling the listeners, so isActive() already agrees with the event
 * they receive.
 */
#include "runtime/core/AppLife.hpp"

namespace rt {

void AppLife::setActive(bool active) {
  if (active == _active) return;
  _active = active;
  dispatch(active ? "activate" : "deactivate");
}

}  // namespace rt
