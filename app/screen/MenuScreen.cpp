#include "app/screen/MenuScreen.hpp"

#include "app/Application.hpp"
#include "app/data/PopupName.hpp"
#include "app/data/ScreenName.hpp"
#include "app/manager/FamilyDraft.hpp"
#include "app/manager/SessionRepository.hpp"
#include "app/manager/ScreenManager.hpp"
#include "runtime/layout/Layout.hpp"

MenuScreen::MenuScreen() : Screen(rt::Layout::load("menu")->instantiate()) {}

void MenuScreen::init() {
  Screen::init();
  _listeners.add(*part("btnPlay"), "click", [this](rt::Event&) {
    bool any = !app().repository().sessions().empty();
    app().screen().showPopup(any ? PopupName::SESSIONS_POPUP : PopupName::NO_VIDEOS_POPUP);
  });
  _listeners.add(*part("btnCreate"), "click", [this](rt::Event&) {
    // A new family the app was closed on before its save comes back as the parent left it.
    if (!app().draft().resumeUnsaved()) app().draft().resetFamily();
    app().screen().showScreen(ScreenName::VIDEO_MENU_SCREEN);
  });
}
