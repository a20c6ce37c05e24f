#pragma once
#include <memory>
#include <vector>

#include "app/abstract/Family.hpp"
#include "app/abstract/Screen.hpp"
#include "runtime/core/Image.hpp"
#include "runtime/core/Loop.hpp"

// The hand with its five fingers: pick one of three hands, see each finger's photo and member,
// press a finger to edit it, and, with a photo on every finger, save the family.
class SetFingersScreen : public Screen {
 public:
  static constexpr int NUM_FINGERS = 5;
  static constexpr int NUM_HANDS = 3;
  // Design units: the shorter side of a photo on the hand.
  static constexpr double MASK_SIZE = 85;

  SetFingersScreen();
  void init() override;
  void dispose() override;

 private:
  void placeFinger(int fingerNum, const Finger& finger);
  void stepHand(int step);
  void onFingerDown(int fingerNum, rt::Event& e);
  // Where editing a finger starts: its photo is chosen first.
  void onDone();
  void saveFamily();

  std::shared_ptr<rt::Clip> _hand;
  std::shared_ptr<rt::Node> _done;
  std::shared_ptr<rt::Node> _arrowAnim;
  std::vector<std::shared_ptr<rt::Clip>> _fingerButtons;
  std::vector<std::shared_ptr<rt::Node>> _fingerMasks;
  std::vector<std::shared_ptr<rt::Clip>> _fingerIcons;
  // The row under the hand: which fingers have their photo.
  std::vector<std::shared_ptr<rt::Clip>> _photoMarks;
  bool _isDoneEnabled = false;
  rt::Timer _saveTimer;
};
