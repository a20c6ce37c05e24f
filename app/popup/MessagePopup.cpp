/*
 * Shows a layout stopped on a chosen frame until OK is pressed; named wraps both choices in a
 * factory for the registry.
 */
#include "popup/MessagePopup.hpp"

#include "Application.hpp"
#include "manager/ScreenManager.hpp"
#include "runtime/layout/Layout.hpp"

MessagePopup::MessagePopup(const std::string& layout, int frame) : Screen(rt::Layout::load(layout)->instantiate()), _frame(frame) {}

void MessagePopup::init() {
  Screen::init();
  // The cast is unchecked: a layout used with a frame above 0 must have a Clip at its root.
  if (_frame > 0) std::static_pointer_cast<rt::Clip>(_content)->gotoAndStop(_frame);
  _listeners.add(*part("btnOK"), "click", [](rt::Event&) { Application::instance().screen().hidePopup(); });
}

const ScreenClass* MessagePopup::named(const char* name, const std::string& layout, int frame) {
  return ScreenClass::define(name, [layout, frame] { return std::make_shared<MessagePopup>(layout, frame); });
}
