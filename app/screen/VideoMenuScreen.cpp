/*
 * Leads to the photo and background screens and unlocks the create button once the draft has both.
 * The draft is read once, in init, so marks and button show its state as the screen opens.
 * Creating goes through a popup and a short timer, which dispose cancels.
 */
#include "app/screen/VideoMenuScreen.hpp"

#include "app/Application.hpp"
#include "app/data/PopupName.hpp"
#include "app/data/ScreenName.hpp"
#include "app/manager/FamilyDraft.hpp"
#include "app/manager/ScreenManager.hpp"
#include "runtime/layout/Layout.hpp"

VideoMenuScreen::VideoMenuScreen() : Screen(rt::Layout::load("video_menu")->instantiate()) {}

void VideoMenuScreen::init() {
  Screen::init();
  _marks = {part("mcMark1"), part("mcMark2")};
  for (auto& mark : _marks) mark->setVisible(false);
  auto create = part<rt::Clip>("btnCreate");
  create->setMouseEnabled(false);
  _listeners.add(*part("btnBack"), "click", [this](rt::Event&) { app().screen().showScreen(ScreenName::MENU_SCREEN); });
  _listeners.add(*part("btnPhotos"), "click",
                 [this](rt::Event&) { app().screen().showScreen(ScreenName::SET_FINGERS_SCREEN); });
  _listeners.add(*part("btnBackgrounds"), "click",
                 [this](rt::Event&) { app().screen().showScreen(ScreenName::SET_BACKGROUND_SCREEN); });
  _listeners.add(*create, "click", [this](rt::Event&) { onCreate(); });

  const FamilyDraft& data = app().draft();
  // Each mark follows its own half of the draft, while the button needs both: fingers alone show
  // the first mark and leave the button disabled on frame 1.
  if (data.isFingersSet()) _marks[0]->setVisible(true);
  if (data.isBackgroundSet()) _marks[1]->setVisible(true);
  bool ready = data.isFingersSet() && data.isBackgroundSet();
  create->setMouseEnabled(ready);
  create->gotoAndStop(ready ? 2 : 1);
}

void VideoMenuScreen::onCreate() {
  app().screen().showPopup(PopupName::LOADING_POPUP);
  // The final screen's set-up holds the thread: let the loading popup be drawn first.
  _finalTimer.start(200, false, [] { Application::instance().screen().showScreen(ScreenName::FINAL_SCREEN); });
}

// Without the stop, leaving within the 200 ms wait would still bring up the final screen.
void VideoMenuScreen::dispose() {
  Screen::dispose();
  _finalTimer.stop();
}
