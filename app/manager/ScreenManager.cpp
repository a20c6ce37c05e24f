#include "app/manager/ScreenManager.hpp"

#include <stdexcept>

#include "app/data/PopupName.hpp"
#include "app/manager/AppSizeManager.hpp"
#include "runtime/display/Shape.hpp"
#include "runtime/display/Stage.hpp"

ScreenManager::ScreenManager(rt::ContainerPtr container)
    : _container(std::move(container)), _popupBackground(std::make_shared<rt::Shape>()) {
  _popupBackground->beginFill(0x000000, 0.5);
  _popupBackground->drawRect(-AppSizeManager::DEFAULT_WIDTH / 2.0, -AppSizeManager::BLEED_TOP,
                             AppSizeManager::DEFAULT_WIDTH * 2.0,
                             AppSizeManager::BLEED_TOP + AppSizeManager::BLEED_HEIGHT);
  _popupBackground->endFill();
}

ScreenManager::~ScreenManager() {
  // Open popups and the screen are closed as the app ends, so their dispose runs.
  while (!_popupQueue.empty()) hidePopup();
  if (_curScreen) {
    auto screen = _curScreen;
    _curScreen.reset();
    screen->dispose();
    _container->removeChild(screen->content());
  }
}

void ScreenManager::showScreen(ScreenClassRef screenClass) {
  if (_curScreen && _curScreen->isInstanceOf(screenClass))
    throw std::logic_error("Screen " + screenClass->name + " is shown!");
  showScreen(screenClass->make());
}

void ScreenManager::showScreen(std::shared_ptr<IScreen> screen) {
  if (_curScreen && _curScreen->isInstanceOf(screen->screenClass()))
    throw std::logic_error("Screen " + screen->screenClass()->name + " is shown!");
  if (_curScreen) {
    auto old = _curScreen;
    _curScreen.reset();
    old->dispose();
    _container->removeChild(old->content());
  }
  _curScreen = screen;
  screen->init();
  // init may have shown another screen already; only the one still current goes on the stage.
  if (_curScreen == screen) _container->addChild(screen->content());
}

void ScreenManager::showPopup(ScreenClassRef popupClass) {
  if (_curPopup && _curPopup->isInstanceOf(popupClass))
    throw std::logic_error("Popup " + popupClass->name + " is shown!");
  auto popup = popupClass->make();
  _curPopup = popup;
  popup->init();
  if (_curPopup != popup) return;

  auto content = popup->content();
  const double cx = AppSizeManager::DEFAULT_WIDTH / 2.0, cy = AppSizeManager::DEFAULT_HEIGHT / 2.0;
  if (popupClass == PopupName::LOADING_POPUP) {
    content->setPosition(cx, cy);
  } else {
    content->setPosition(cx - content->width() / 2, cy - content->height() / 2);
  }
  if (_popupQueue.empty()) {
    holdFocusUnderPopups();
    _container->addChild(_popupBackground);
  } else if (_container->hasChild(_popupBackground.get())) {
    _container->setChildIndex(_popupBackground, _container->numChildren() - 1);
  }
  // Two cards' titles read at once through one dimmer: the lower card waits unseen until it is on top.
  if (!_popupQueue.empty()) _popupQueue.back()->content()->setVisible(false);
  _container->addChild(content);
  _popupQueue.push_back(popup);
}

void ScreenManager::hidePopup() {
  if (_popupQueue.empty()) return;
  auto popup = _popupQueue.back();
  _popupQueue.pop_back();
  popup->dispose();
  _container->removeChild(popup->content());
  _curPopup.reset();
  if (_popupQueue.empty()) {
    _container->removeChild(_popupBackground);
    giveFocusBack();
    return;
  }
  auto top = _popupQueue.back()->content();
  top->setVisible(true);
  if (_container->hasChild(top.get()) && _container->hasChild(_popupBackground.get())) {
    std::size_t index = _container->getChildIndex(top.get());
    std::size_t dimmer = _container->getChildIndex(_popupBackground.get());
    _container->setChildIndex(_popupBackground, dimmer < index ? index - 1 : index);
    return;
  }
  // The stack no longer matches the display tree: keep only the bottom-most child (the screen).
  while (_container->numChildren() > 1) _container->removeChildAt(_container->numChildren() - 1);
  _popupQueue.clear();
}

// Keys typed while a popup is up must not edit the field behind it; the field gets its focus back
// when the last popup closes.
void ScreenManager::holdFocusUnderPopups() {
  _focusUnderPopups.reset();
  rt::Stage* stage = _container->stage();
  if (!stage || !stage->focus()) return;
  _focusUnderPopups = stage->focus()->focusNode().weak_from_this();
  stage->setFocus(nullptr);
}

void ScreenManager::giveFocusBack() {
  rt::NodePtr field = _focusUnderPopups.lock();
  _focusUnderPopups.reset();
  rt::Stage* stage = _container->stage();
  if (!field || !stage || field->stage() != stage) return;
  if (auto* target = dynamic_cast<rt::InputTarget*>(field.get())) stage->setFocus(target);
}
