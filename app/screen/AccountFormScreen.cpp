#include "screen/AccountFormScreen.hpp"

#include "Application.hpp"
#include "data/PopupName.hpp"
#include "data/ScreenName.hpp"
#include "manager/DataManager.hpp"
#include "manager/ScreenManager.hpp"
#include "runtime/layout/Layout.hpp"
#include "utils/TextCheckHelper.hpp"

AccountFormScreen::AccountFormScreen(const std::string& layout) : Screen(rt::Layout::load(layout)->instantiate()) {
  _txtEmail = part<rt::TextField>("txtEmail");
  _txtPassword = part<rt::TextField>("txtPassword");
}

void AccountFormScreen::initFields() {
  _defaultTextFormat = _txtEmail->textFormat();
  _fullTextFormat = _defaultTextFormat;
  _fullTextFormat.color = 0x000000;
  for (auto* field : {_txtEmail.get(), _txtPassword.get()}) {
    _listeners.add(*field, "focusIn", [this, field](rt::Event&) { hidePlaceholder(*field); });
    _listeners.add(*field, "focusOut", [this, field](rt::Event&) { showPlaceholder(*field); });
  }
}

const char* AccountFormScreen::placeholderOf(const rt::TextField& field) const {
  return &field == _txtPassword.get() ? PASSWORD_DEFAULT_TEXT : EMAIL_DEFAULT_TEXT;
}

void AccountFormScreen::fillField(rt::TextField& field, const std::string& saved) {
  if (!saved.empty()) {
    field.setTextFormat(_fullTextFormat);
    field.setText(saved);
    if (&field == _txtPassword.get()) field.setDisplayAsPassword(true);
    return;
  }
  field.setText("");
  showPlaceholder(field);
}

void AccountFormScreen::showPlaceholder(rt::TextField& field) {
  if (!field.text().empty()) return;
  field.setTextFormat(_defaultTextFormat);
  field.setText(placeholderOf(field));
  if (&field == _txtPassword.get()) field.setDisplayAsPassword(false);
}

void AccountFormScreen::hidePlaceholder(rt::TextField& field) {
  if (field.text() != placeholderOf(field)) return;
  field.setTextFormat(_fullTextFormat);
  field.setText("");
  if (&field == _txtPassword.get()) field.setDisplayAsPassword(true);
}

bool AccountFormScreen::checkForm() {
  auto& screens = app().screen();
  if (userName() == EMAIL_DEFAULT_TEXT || TextCheckHelper::isEmptyText(userName()) ||
      userPassword() == PASSWORD_DEFAULT_TEXT || TextCheckHelper::isEmptyText(userPassword())) {
    screens.showPopup(PopupName::EMPTY_FIELDS_POPUP);
    return false;
  }
  if (!TextCheckHelper::isValidEmail(userName())) {
    screens.showPopup(PopupName::INVALID_EMAIL_POPUP);
    return false;
  }
  return true;
}

void AccountFormScreen::onSignedIn() {
  auto keep = shared_from_this();  // the change of screen drops this screen
  app().data().saveUser(userName(), userPassword());
  app().screen().hidePopup();
  app().screen().showScreen(ScreenName::MENU_SCREEN);
}

void AccountFormScreen::endWaitWith(ScreenClassRef popup) {
  app().screen().hidePopup();
  app().screen().showPopup(popup);
}
