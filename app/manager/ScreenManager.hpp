#pragma once
#include <memory>
#include <vector>

#include "app/abstract/IScreen.hpp"
#include "runtime/display/Node.hpp"

namespace rt {
class Shape;
}

// One screen at a time and, above it, a stack of popups over one shared dimmer.
class ScreenManager {
 public:
  explicit ScreenManager(rt::ContainerPtr container);
  ~ScreenManager();
  ScreenManager(const ScreenManager&) = delete;
  ScreenManager& operator=(const ScreenManager&) = delete;

  void showScreen(ScreenClassRef screenClass);
  // A screen made by its class and handed what it shows before it is shown.
  void showScreen(std::shared_ptr<IScreen> screen);
  void showPopup(ScreenClassRef popupClass);
  void hidePopup();

  const std::shared_ptr<IScreen>& curScreen() const { return _curScreen; }
  // Empty once hidePopup has closed a popup, even when popups() still holds others.
  const std::shared_ptr<IScreen>& curPopup() const { return _curPopup; }
  const rt::ContainerPtr& container() const { return _container; }
  // The open popups, bottom first.
  const std::vector<std::shared_ptr<IScreen>>& popups() const { return _popupQueue; }
  const std::shared_ptr<rt::Shape>& popupBackground() const { return _popupBackground; }

 private:
  void holdFocusUnderPopups();
  void giveFocusBack();
  rt::ContainerPtr _container;
  std::shared_ptr<rt::Shape> _popupBackground;
  std::shared_ptr<IScreen> _curScreen;
  std::shared_ptr<IScreen> _curPopup;
  std::vector<std::shared_ptr<IScreen>> _popupQueue;
  // Weak, so a field removed while popups are up is not kept alive just to get its focus back.
  std::weak_ptr<rt::Node> _focusUnderPopups;
};
