/*
 * Shows a finger's photo in the window of a family member's picture and lets the arrows change the
 * member. The icon clip's current frame holds the choice while the screen is up: setIconFrame
 * changes it and moves the mask and photo along, and both Done and dispose write it to the draft.
 * The parts must be fetched before the first setIconFrame call.
 */
#include "app/screen/SetMemberScreen.hpp"

#include <algorithm>

#include "app/Application.hpp"
#include "app/data/PopupName.hpp"
#include "app/data/ScreenName.hpp"
#include "app/manager/FamilyDraft.hpp"
#include "app/manager/ScreenManager.hpp"
#include "runtime/layout/Layout.hpp"
#include "app/utils/PhotoWindowHelper.hpp"

// Out-of-range types are clamped, not refused: 0 reads the first row and 20 the seventeenth. Type
// 3 gives (243, 487), type 4 gives (248, 357).
rt::Point SetMemberScreen::maskPosition(int type) {
  const int n = std::clamp(type, 1, static_cast<int>(MASK_POSITIONS_Y.size()));
  return {n == BABY_FRAME_NUM ? BABY_MASK_POSITION_X : OTHER_MASK_POSITION_X,
          MASK_POSITIONS_Y[static_cast<std::size_t>(n - 1)]};
}

SetMemberScreen::SetMemberScreen() : Screen(rt::Layout::load("set_member")->instantiate()) {}

void SetMemberScreen::init() {
  Screen::init();
  _icon = part<rt::Clip>("mcIcon");
  _imagePlace = part<rt::Container>("mcImagePlace");
  _imageMask = part("mcImageMask");
  // The window table knows the seventeen members; frames past them are never shown.
  _numMembers = std::min(_icon->totalFrames(), static_cast<int>(MASK_POSITIONS_Y.size()));
  // The picture's art reaches over the window; presses go through it to the photo.
  _icon->setMouseEnabled(false);
  _icon->setMouseChildren(false);

  setIconFrame(std::min(app().draft().curFamilyMember(), _numMembers));
  _listeners.add(*_imagePlace, "click", [this](rt::Event&) { app().screen().showPopup(PopupName::CHOOSE_PHOTO_POPUP); });
  _listeners.add(*part("btnLeft"), "click", [this](rt::Event&) { stepMember(-1); });
  _listeners.add(*part("btnRight"), "click", [this](rt::Event&) { stepMember(1); });
  _listeners.add(*part("btnDone"), "click", [this](rt::Event&) {
    // Stored before the switch, so the next screen can read the choice without depending on when
    // dispose runs.
    app().draft().setFamilyMember(_icon->currentFrame());
    app().screen().showScreen(ScreenName::RECORD_VOICE_SCREEN);
  });
  showMemberImage();
}

void SetMemberScreen::setIconFrame(int type) {
  rt::Point at = maskPosition(type);
  _imageMask->setPosition(at.x, at.y);
  _imagePlace->setPosition(at.x, at.y);
  _icon->gotoAndStop(type);
}

void SetMemberScreen::showMemberImage() {
  _imageMask->setMouseEnabled(false);
  const rt::ImagePtr& photo = app().draft().curFinger().photo;
  if (!photo) return;
  PhotoWindowHelper::showInWindow(*_imagePlace, _imageMask, photo);
}

// Wraps at both ends: with 17 members, 17 + 1 becomes 1 and 1 - 1 becomes 17.
void SetMemberScreen::stepMember(int step) {
  int type = _icon->currentFrame() + step;
  if (type < 1) type = _numMembers;
  if (type > _numMembers) type = 1;
  setIconFrame(type);
}

void SetMemberScreen::dispose() {
  app().draft().setFamilyMember(_icon->currentFrame());
  Screen::dispose();
}
