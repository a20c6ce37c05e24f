/*
 * Uses the clip's current frame as the choice itself: the arrows step through the frames, and Done
 * writes the frame number to the draft and returns to the video menu.
 */
#include "app/screen/SetBackgroundScreen.hpp"

#include "app/Application.hpp"
#include "app/data/ScreenName.hpp"
#include "app/manager/FamilyDraft.hpp"
#include "app/manager/ScreenManager.hpp"
#include "runtime/layout/Layout.hpp"

SetBackgroundScreen::SetBackgroundScreen() : Screen(rt::Layout::load("set_background")->instantiate()) {}

void SetBackgroundScreen::init() {
  Screen::init();
  _icon = part<rt::Clip>("mcIcon");
  _numBackgrounds = _icon->totalFrames();
  const FamilyDraft& data = app().draft();
  // With no background chosen yet, the first is shown.
  _icon->gotoAndStop(data.isBackgroundSet() ? data.curBackgroundNum() : 1);
  _listeners.add(*part("btnLeft"), "click", [this](rt::Event&) {
    int f = _icon->currentFrame();
    // Wraps round: with 6 frames, Left on frame 1 shows 6, and Right on 6 shows 1.
    _icon->gotoAndStop(f == 1 ? _numBackgrounds : f - 1);
  });
  _listeners.add(*part("btnRight"), "click", [this](rt::Event&) {
    int f = _icon->currentFrame();
    _icon->gotoAndStop(f == _numBackgrounds ? 1 : f + 1);
  });
  _listeners.add(*part("btnDone"), "click", [this](rt::Event&) {
    app().draft().setBackground(_icon->currentFrame());
    app().screen().showScreen(ScreenName::VIDEO_MENU_SCREEN);
  });
}
