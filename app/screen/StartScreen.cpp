/*
 * Shows the version and opens the login or new account screen, but only while the network reports
 * a connection.
 */
#include "app/screen/StartScreen.hpp"

#include "app/Application.hpp"
#include "app/abstract/INetworkStatusHelper.hpp"
#include "app/data/PopupName.hpp"
#include "app/data/ScreenName.hpp"
#include "app/manager/ScreenManager.hpp"
#include "runtime/text/TextField.hpp"
#include "runtime/layout/Layout.hpp"

StartScreen::StartScreen() : Screen(rt::Layout::load("start")->instantiate()) {}

void StartScreen::init() {
  Screen::init();
  part<rt::TextField>("txtVersion")->setText("v." + app().config().version);
  _listeners.add(*part("btnLogin"), "click", [this](rt::Event&) { goOnline(ScreenName::LOGIN_SCREEN); });
  _listeners.add(*part("btnNewAccount"), "click", [this](rt::Event&) { goOnline(ScreenName::NEW_ACCOUNT_SCREEN); });
}

// The connection is checked at each click, not once in init, so after the popup a second click
// goes through if the network has come back.
void StartScreen::goOnline(ScreenClassRef next) {
  if (!app().network().isConnected()) {
    app().screen().showPopup(PopupName::CONNECTION_POPUP);
    return;
  }
  app().screen().showScreen(next);
}
