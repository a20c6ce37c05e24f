#pragma once
#include "app/abstract/Screen.hpp"
#include "app/popup/LoadingAnimation.hpp"

// Covers the screen with the turning spinner while the app waits; only its opener closes it.
class LoadingPopup : public Screen {
 public:
  LoadingPopup();
  void dispose() override;

 private:
  explicit LoadingPopup(std::shared_ptr<LoadingAnimation> spinner);
  std::shared_ptr<LoadingAnimation> _animation;
};
