#pragma once
#include "app/screen/AccountFormScreen.hpp"

// Signs in with an e-mail and a password, filled in from the saved ones.
class LoginScreen : public AccountFormScreen {
 public:
  LoginScreen();
  void init() override;

 private:
  void onContinue();
};
