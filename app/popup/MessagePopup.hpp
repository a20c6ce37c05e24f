#pragma once
#include <string>

#include "abstract/Screen.hpp"

// A popup with one message and one OK button that closes it. The message is the layout's artwork;
// popups on a shared layout pick theirs by the frame they stop on. Every message popup is this one
// class, made with its layout and frame by its entry in PopupName.
class MessagePopup : public Screen {
 public:
  // frame 0: the layout has one picture.
  MessagePopup(const std::string& layout, int frame = 0);
  void init() override;

  // The registry class `name` of the popup on `layout`, stopped on `frame`.
  static const ScreenClass* named(const char* name, const std::string& layout, int frame = 0);

 private:
  int _frame;
};
