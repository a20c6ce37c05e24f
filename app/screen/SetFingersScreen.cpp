#include "app/screen/SetFingersScreen.hpp"

#include "app/Application.hpp"
#include "app/data/PopupName.hpp"
#include "app/data/ScreenName.hpp"
#include "app/manager/FamilyDraft.hpp"
#include "app/manager/ScreenManager.hpp"
#include "runtime/display/Picture.hpp"
#include "runtime/layout/Layout.hpp"

namespace {

// Drawn, but deaf to the pointer together with everything inside it.
void makeDeaf(rt::Node& node) {
  node.setMouseEnabled(false);
  if (node.isContainer()) static_cast<rt::Container&>(node).setMouseChildren(false);
}

}  // namespace

SetFingersScreen::SetFingersScreen() : Screen(rt::Layout::load("set_fingers")->instantiate()) {}

void SetFingersScreen::init() {
  Screen::init();
  _hand = part<rt::Clip>("mcHand");
  _done = part("btnDone");
  _arrowAnim = part("mcArrowAnim");
  _done->setVisible(false);
  _listeners.add(*part("btnLeft"), "click", [this](rt::Event&) { stepHand(-1); });
  _listeners.add(*part("btnRight"), "click", [this](rt::Event&) { stepHand(1); });
  _listeners.add(*_done, "click", [this](rt::Event&) { onDone(); });
  _listeners.add(*part("btnBack"), "click", [this](rt::Event&) { app().screen().showScreen(ScreenName::VIDEO_MENU_SCREEN); });
  for (int n = 1; n <= NUM_FINGERS; ++n) {
    auto button = part<rt::Clip>("mcFinger" + std::to_string(n));
    auto mask = part("mcFingerMask" + std::to_string(n));
    auto icon = part<rt::Clip>("mcFingerIcon" + std::to_string(n));
    auto mark = part<rt::Clip>("mcPhotoMark" + std::to_string(n));
    // The finger is the button that holds the listener, wherever on it the press landed.
    _listeners.add(*button, "pointerDown", [this, n](rt::Event& e) { onFingerDown(n, e); });
    mask->setAlpha(0);
    makeDeaf(*mask);
    icon->setVisible(false);
    makeDeaf(*icon);
    makeDeaf(*mark);
    _fingerButtons.push_back(button);
    _fingerMasks.push_back(mask);
    _fingerIcons.push_back(icon);
    _photoMarks.push_back(mark);
  }

  const Family& family = app().draft().family();
  if (family.hand != 0) _hand->gotoAndStop(family.hand);
  makeDeaf(*_arrowAnim);
  _arrowAnim->setVisible(family.isEmptyHand());

  int photos = 0;
  for (int n = 1; n <= NUM_FINGERS; ++n) {
    if (family.finger(n).photo) {
      placeFinger(n, family.finger(n));
      ++photos;
    }
  }
  if (photos == NUM_FINGERS) {
    _isDoneEnabled = true;
    _done->setVisible(true);
  }
}

void SetFingersScreen::placeFinger(int fingerNum, const Finger& finger) {
  const auto i = static_cast<std::size_t>(fingerNum - 1);
  const rt::ImagePtr& photo = finger.photo;
  _fingerButtons[i]->setAlpha(0);

  auto holder = std::make_shared<rt::Container>();
  holder->name = "mcFingerImage" + std::to_string(fingerNum);
  auto picture = std::make_shared<rt::Picture>(photo, true);
  picture->setPosition(-photo->width() / 2.0, -photo->height() / 2.0);
  holder->addChild(picture);
  double side = photo->width() < photo->height() ? photo->width() : photo->height();
  if (side > 0) holder->setScale(MASK_SIZE / side);
  const rt::Node& mask = *_fingerMasks[i];
  holder->setRotation(mask.rotation());
  holder->setPosition(mask.x(), mask.y());
  holder->setMask(_fingerMasks[i]);
  // A photo of any size is scaled down once, not on every frame.
  holder->setCacheAsBitmap(true);
  makeDeaf(*holder);
  // Beneath the member pictures, whose art reaches over the window as it does on the final screen;
  // above everything else, so a press on the photo falls through to the finger.
  _content->addChildAt(holder, _content->getChildIndex(_fingerIcons.front().get()));

  _photoMarks[i]->gotoAndStop(2);

  auto& icon = *_fingerIcons[i];
  icon.gotoAndStop(finger.member);
  icon.setVisible(true);
}

void SetFingersScreen::stepHand(int step) {
  int hand = _hand->currentFrame() + step;
  if (hand < 1) hand = NUM_HANDS;
  if (hand > NUM_HANDS) hand = 1;
  _hand->gotoAndStop(hand);
  app().draft().setHand(hand);
}

void SetFingersScreen::onFingerDown(int fingerNum, rt::Event& e) {
  _arrowAnim->setVisible(false);
  for (auto& button : _fingerButtons) button->gotoAndStop(1);
  if (auto* pressed = dynamic_cast<rt::Clip*>(e.target)) pressed->gotoAndStop(1);
  app().draft().setFingerNum(fingerNum);
  app().screen().showPopup(PopupName::CHOOSE_PHOTO_POPUP);
}

void SetFingersScreen::onDone() {
  if (!_isDoneEnabled || _saveTimer.running()) return;
  app().screen().showPopup(PopupName::LOADING_POPUP);
  // Saving holds the thread: let the loading popup be drawn first.
  _saveTimer.start(200, false, [this] { saveFamily(); });
}

void SetFingersScreen::saveFamily() {
  bool saved = app().draft().saveFamily();
  app().screen().hidePopup();
  if (saved) {
    app().screen().showScreen(ScreenName::VIDEO_MENU_SCREEN);
  } else {
    // Nothing is lost: the family stays in the draft and on this screen, and Done stays live.
    app().screen().showPopup(PopupName::FAMILY_NOT_SAVED_POPUP);
  }
}

void SetFingersScreen::dispose() {
  Screen::dispose();
  _saveTimer.stop();
}
