#pragma once
#include <functional>
#include <map>
#include <string>

#include "app/abstract/Screen.hpp"

// A popup with one message and an OK button that closes it (and, on layouts that have one, a
// second button, btnRetry, that closes it too). The message is the layout's artwork; popups on a
// shared layout pick theirs by the frame they stop on. Every message popup is this one class, made
// with its layout and frame by its entry in PopupName.
class MessagePopup : public Screen {
 public:
  // frame 0: the layout has one picture.
  MessagePopup(const std::string& layout, int frame = 0);
  void init() override;

  // What the one who showed the popup does once a button has closed it.
  void onClosedBy(const std::string& button, std::function<void()> then);

  // The registry class `name` of the popup on `layout`, stopped on `frame`.
  static const ScreenClass* named(const char* name, const std::string& layout, int frame = 0);

 private:
  void closeOn(rt::Node& button, const std::string& name);
  int _frame;
  std::map<std::string, std::function<void()>> _then;
};
