/*
 * Fills the form from the stored account and, on Continue, checks it and asks the server to sign
 * in, the loading popup staying up until one of three callbacks answers.
 */
#include "app/screen/LoginScreen.hpp"

#include "app/Application.hpp"
#include "app/data/PopupName.hpp"
#include "app/data/ScreenName.hpp"
#include "app/manager/Account.hpp"
#include "app/manager/ScreenManager.hpp"
#include "app/manager/ServerManager.hpp"

LoginScreen::LoginScreen() : AccountFormScreen("login") {}

void LoginScreen::init() {
  Screen::init();
  // The layout may carry this text or not; the test covers both.
  if (auto device = _content->getChildByName("txtDevice")) _content->removeChild(device);
  initFields();
  fillField(*_txtEmail, app().account().userName());
  fillField(*_txtPassword, app().account().userPassword());
  _listeners.add(*part("btnContinue"), "click", [this](rt::Event&) { onContinue(); });
  _listeners.add(*part("btnBack"), "click", [this](rt::Event&) { app().screen().showScreen(ScreenName::START_SCREEN); });
}

void LoginScreen::onContinue() {
  if (!checkForm()) return;
  app().screen().showPopup(PopupName::LOADING_POPUP);
  // The answer may come after the screen is gone: the callbacks keep only a weak pointer and test
  // it before they touch this.
  std::weak_ptr<Screen> self = weak_from_this();
  auto alive = [self] { return !self.expired(); };
  app().server().loginUser(
      userName(), userPassword(),
      [this, alive] {
        if (alive()) onSignedIn();
      },
      [this, alive] {
        if (alive()) endWaitWith(PopupName::USER_NOT_EXISTS_POPUP);
      },
      [this, alive] {
        if (alive()) endWaitWith(PopupName::SERVER_ERROR_POPUP);
      });
}
