#pragma once
#include <array>
#include <memory>

#include "app/abstract/Screen.hpp"
#include "runtime/display/Geometry.hpp"

// Which family member the finger being edited is: its framed photo in the member's picture,
// arrows through the seventeen members, Done on to the voice.
class SetMemberScreen : public Screen {
 public:
  static constexpr int BABY_FRAME_NUM = 3;
  static constexpr double BABY_MASK_POSITION_X = 243;
  static constexpr double OTHER_MASK_POSITION_X = 248;
  // The window's top edge by member type (type - 1).
  static constexpr std::array<double, 17> MASK_POSITIONS_Y{361, 361, 487, 357, 355, 357, 355, 361, 361,
                                                           361, 361, 370, 370, 370, 361, 361, 361};
  // The window's top-left corner for a member type 1 to 17.
  static rt::Point maskPosition(int type);

  SetMemberScreen();
  void init() override;
  // Stores the member on view, however the screen is left.
  void dispose() override;

  int numMembers() const { return _numMembers; }

 private:
  void setIconFrame(int type);
  void showMemberImage();
  void stepMember(int step);
  // Where getting another photo for this finger starts.

  std::shared_ptr<rt::Clip> _icon;
  std::shared_ptr<rt::Container> _imagePlace;
  std::shared_ptr<rt::Node> _imageMask;
  int _numMembers = 1;
};
