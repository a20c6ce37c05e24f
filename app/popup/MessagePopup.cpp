#include "app/popup/MessagePopup.hpp"

#include "app/Application.hpp"
#include "app/manager/ScreenManager.hpp"
#include "runtime/layout/Layout.hpp"

MessagePopup::MessagePopup(const std::string& layout, int frame) : Screen(rt::Layout::load(layout)->instantiate()), _frame(frame) {}

void MessagePopup::init() {
  Screen::init();
  if (_frame > 0) std::static_pointer_cast<rt::Clip>(_content)->gotoAndStop(_frame);
  closeOn(*part("btnOK"), "btnOK");
  if (auto retry = _content->getChildByName("btnRetry")) closeOn(*retry, "btnRetry");
}

void MessagePopup::closeOn(rt::Node& button, const std::string& name) {
  _listeners.add(button, "click", [this, name](rt::Event&) {
    // Closing disposes of the popup: what follows is taken out first.
    auto then = _then[name];
    Application::instance().screen().hidePopup();
    if (then) then();
  });
}

void MessagePopup::onClosedBy(const std::string& button, std::function<void()> then) { _then[button] = std::move(then); }

const ScreenClass* MessagePopup::named(const char* name, const std::string& layout, int frame) {
  return ScreenClass::define(name, [layout, frame] { return std::make_shared<MessagePopup>(layout, frame); });
}
