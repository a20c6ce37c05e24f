#pragma once
#include "runtime/core/Loop.hpp"
#include "app/screen/AccountFormScreen.hpp"

// Creates an account for an e-mail that has none yet. Its buttons come 1000 ms after it opens.
class NewAccountScreen : public AccountFormScreen {
 public:
  static constexpr double BUTTONS_DELAY_MS = 1000;

  NewAccountScreen();
  void init() override;
  void dispose() override;

 private:
  void showButtons();
  void onContinue();
  rt::Timer _buttonsTimer;
};
