/*
 * Runs an email and password form whose placeholders are real text in the fields. Focus removes
 * the placeholder and leaving an empty field puts it back, so each reader of a field must allow
 * for placeholder text. initFields has to run before a field is filled or focused, because it sets
 * the two text formats the others apply. The derived screens start the wait; onSignedIn or
 * endWaitWith closes its popup.
 */
#include "app/screen/AccountFormScreen.hpp"

#include "app/Application.hpp"
#include "app/data/PopupName.hpp"
#include "app/data/ScreenName.hpp"
#include "app/manager/Account.hpp"
#include "app/manager/ScreenManager.hpp"
#include "app/manager/SessionRepository.hpp"
#include "runtime/display/Stage.hpp"
#include "runtime/layout/Layout.hpp"
#include "app/base/TextCheckHelper.hpp"

AccountFormScreen::AccountFormScreen(const std::string& layout) : Screen(rt::Layout::load(layout)->instantiate()) {
  _txtEmail = part<rt::TextField>("txtEmail");
  _txtPassword = part<rt::TextField>("txtPassword");
}

void AccountFormScreen::initFields() {
  // The email field's format from the layout becomes the placeholder look of both fields; typed
  // text differs only in being black.
  _defaultTextFormat = _txtEmail->textFormat();
  _fullTextFormat = _defaultTextFormat;
  _fullTextFormat.color = 0x000000;
  struct Field {
    rt::TextField* field;
    rt::NodePtr ring;
  };
  for (const Field& f : {Field{_txtEmail.get(), part("mcEmailFocus")}, Field{_txtPassword.get(), part("mcPasswordFocus")}}) {
    f.ring->setVisible(false);
    // The ring lets presses through to the field.
    f.ring->setMouseEnabled(false);
    _listeners.add(*f.field, "focusIn", [this, f](rt::Event&) {
      hidePlaceholder(*f.field);
      f.ring->setVisible(true);
    });
    _listeners.add(*f.field, "focusOut", [this, f](rt::Event&) {
      showPlaceholder(*f.field);
      f.ring->setVisible(false);
    });
    // Tab is the app's keyboard's, which moves through the fields and the buttons.
    _listeners.add(*f.field, "keyDown", [this](rt::Event& e) {
      if (e.code == "Enter") pressContinue();
    });
  }
}

// Enter does what a press on Continue does, and only while a press could reach it.
void AccountFormScreen::pressContinue() {
  auto button = part("btnContinue");
  // A dispatched click would reach the button even when hidden or under a popup, so both cases are
  // ruled out here.
  if (!button->visible() || !app().screen().popups().empty()) return;
  rt::Event click("click", true);
  button->dispatch(click);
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
  // Emptied first, since showPlaceholder leaves a field with text alone.
  field.setText("");
  showPlaceholder(field);
}

void AccountFormScreen::showPlaceholder(rt::TextField& field) {
  if (!field.text().empty()) return;
  field.setTextFormat(_defaultTextFormat);
  field.setText(placeholderOf(field));
  // The placeholder has to be readable, so masking is off while it shows and returns in
  // hidePlaceholder.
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
  // An untouched field returns its placeholder as its text, so that counts as empty too. This
  // comes before the email check, which would otherwise call an untouched form invalid.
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
  // Saved first, while the fields still hold what was typed. The wait popup is closed next, before
  // the menu appears and any message opens over it.
  app().account().saveUser(userName(), userPassword());
  app().screen().hidePopup();
  app().screen().showScreen(ScreenName::MENU_SCREEN);
  // Said once, over the menu: what this device cannot keep.
  if (app().repository().tellFamiliesNotKept()) app().screen().showPopup(PopupName::FAMILIES_NOT_KEPT_POPUP);
  if (app().account().tellPasswordNotKept()) app().screen().showPopup(PopupName::PASSWORD_NOT_KEPT_POPUP);
}

void AccountFormScreen::endWaitWith(ScreenClassRef popup) {
  // The wait is closed first; the other way round, hidePopup would meet the new message on top.
  app().screen().hidePopup();
  app().screen().showPopup(popup);
}
