#include "app/popup/LoadingPopup.hpp"

namespace {
std::shared_ptr<LoadingAnimation> makeSpinner() { return std::make_shared<LoadingAnimation>(); }
}  // namespace

LoadingPopup::LoadingPopup() : LoadingPopup(makeSpinner()) {}

LoadingPopup::LoadingPopup(std::shared_ptr<LoadingAnimation> spinner) : Screen(spinner), _animation(std::move(spinner)) {}

void LoadingPopup::dispose() {
  Screen::dispose();
  _animation->stopAnim();
}
