/*
 * Holds both buttons back for a moment, then creates the account in two requests: the first asks
 * whether the e-mail is taken, and only a free one leads to the second. The loading popup opens
 * before the first request and stays for both. Each callback checks that the screen still exists
 * before it uses it.
 */
#include "app/screen/NewAccountScreen.hpp"

#include "app/Application.hpp"
#include "app/data/PopupName.hpp"
#include "app/data/ScreenName.hpp"
#include "app/manager/ScreenManager.hpp"
#include "app/manager/ServerManager.hpp"

NewAccountScreen::NewAccountScreen() : AccountFormScreen("new_account") {}

void NewAccountScreen::init() {
  Screen::init();
  part("btnContinue")->setVisible(false);
  part("btnBack")->setVisible(false);
  std::weak_ptr<Screen> self = weak_from_this();
  _buttonsTimer.start(BUTTONS_DELAY_MS, false, [this, self] {
    if (!self.expired()) showButtons();
  });
  initFields();
  fillField(*_txtEmail, "");
  fillField(*_txtPassword, "");
}

void NewAccountScreen::dispose() {
  // Stopped first, so that showButtons cannot run on a disposed screen.
  _buttonsTimer.stop();
  AccountFormScreen::dispose();
}

// The listeners come with the buttons, so neither can act before the delay ends.
void NewAccountScreen::showButtons() {
  part("btnContinue")->setVisible(true);
  part("btnBack")->setVisible(true);
  _listeners.add(*part("btnContinue"), "click", [this](rt::Event&) { onContinue(); });
  _listeners.add(*part("btnBack"), "click", [this](rt::Event&) { app().screen().showScreen(ScreenName::START_SCREEN); });
}

void NewAccountScreen::onContinue() {
  if (!checkForm()) return;
  app().screen().showPopup(PopupName::LOADING_POPUP);
  std::weak_ptr<Screen> self = weak_from_this();
  auto alive = [self] { return !self.expired(); };
  // Shared by a failed check and by both failures of the creation.
  auto onError = [this, alive] {
    if (alive()) endWaitWith(PopupName::SERVER_ERROR_POPUP);
  };
  app().server().checkUser(
      userName(),
      [this, alive] {
        if (alive()) endWaitWith(PopupName::USER_EXISTS_POPUP);
      },
      [this, alive, onError] {
        if (!alive()) return;
        // A refused creation ends the wait once, as a server error: nothing is sent again.
        app().server().createUser(
            userName(), userPassword(),
            [this, alive] {
              if (alive()) onSignedIn();
            },
            onError, onError);
      },
      onError);
}
