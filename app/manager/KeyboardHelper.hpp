#pragma once
#include <memory>
#include <vector>

#include "runtime/core/Events.hpp"
#include "runtime/display/Node.hpp"
#include "runtime/display/Shape.hpp"

class ScreenManager;

// The desktop keyboard, on whatever is on top (the topmost popup, else the screen): Escape is the way
// back (a popup's close or OK, a screen's back), Enter the default button, Tab and BackTab move through
// the fields and buttons with a ring round the button in focus, Left and Right press the screen's arrows.
// Every key press is a click on a button that a finger could press, so the keyboard does nothing a
// finger could not.
class KeyboardHelper {
 public:
  KeyboardHelper(rt::ContainerPtr container, ScreenManager& screens);
  KeyboardHelper(const KeyboardHelper&) = delete;
  KeyboardHelper& operator=(const KeyboardHelper&) = delete;
  ~KeyboardHelper();

  // The button the ring is round, if any.
  rt::NodePtr focusedButton() const;

 private:
  void onKey(const std::string& key, bool fromField);
  rt::ContainerPtr topLayer() const;
  std::vector<rt::NodePtr> focusables(const rt::ContainerPtr& layer) const;
  void moveFocus(const rt::ContainerPtr& layer, int step);
  void goBack(const rt::ContainerPtr& layer);
  void focusButton(const rt::NodePtr& button, const rt::ContainerPtr& layer);
  void clearRing();

  rt::ContainerPtr _container;
  ScreenManager& _screens;
  rt::Listeners _listeners;
  std::weak_ptr<rt::Node> _focused;
  std::shared_ptr<rt::Shape> _ring;
};
