#pragma once
#include <memory>
#include <string>

#include "app/abstract/Screen.hpp"
#include "runtime/text/TextField.hpp"

// What the login and new-account screens share: the two fields with their placeholders, the
// form checks and the ending of a wait.
class AccountFormScreen : public Screen {
 public:
  static constexpr const char* EMAIL_DEFAULT_TEXT = "Enter your email";
  static constexpr const char* PASSWORD_DEFAULT_TEXT = "Enter your password";

  explicit AccountFormScreen(const std::string& layout);

  std::string userName() const { return _txtEmail->text(); }
  std::string userPassword() const { return _txtPassword->text(); }

 protected:
  // Formats, fields, their focus rings and their keys: Tab goes to the other field, Enter presses Continue.
  void initFields();
  void fillField(rt::TextField& field, const std::string& saved);
  void showPlaceholder(rt::TextField& field);
  void hidePlaceholder(rt::TextField& field);
  // The first failing check opens its popup; true when all pass.
  bool checkForm();
  // Success: keep the user and end the wait.
  void onSignedIn();
  // End the wait and tell the user.
  void endWaitWith(ScreenClassRef popup);

  std::shared_ptr<rt::TextField> _txtEmail, _txtPassword;
  rt::TextFormat _defaultTextFormat, _fullTextFormat;

 private:
  const char* placeholderOf(const rt::TextField& field) const;
  void pressContinue();
};
