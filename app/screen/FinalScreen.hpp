#pragma once
#include <memory>
#include <optional>
#include <vector>

#include "app/abstract/Family.hpp"
#include "app/abstract/Screen.hpp"
#include "runtime/core/Image.hpp"
#include "runtime/core/Loop.hpp"
#include "runtime/display/Geometry.hpp"
#include "app/utils/ImageZoomHelper.hpp"

namespace rt {
class Shape;
}

// Where the video is made: the family on the chosen hand over the chosen background, in landscape,
// waving and zooming on each answering finger while the capture driver films it.
class FinalScreen : public Screen {
 public:
  static constexpr int NUM_FINGERS = 5;
  static constexpr double MASK_SIZE = 100;
  static constexpr double FINGER_ZOOM_TIME = 1000;
  static constexpr double FINGER_SING_TIME = 4500;
  static constexpr double TOTAL_ANIM_TIME = 89500;
  static constexpr int TOTAL_ANIM_FRAMES = 3729;  // TOTAL_ANIM_TIME / 24, rounded
  static constexpr double HAND_START_DELAY = 500;

  FinalScreen();
  void init() override;
  void dispose() override;

  // Zoom points by finger position; none for a finger without a photo.
  const std::vector<std::optional<rt::Point>>& fingerPositions() const { return _fingerPositions; }
  int numHandWaves() const { return _numHandWaves; }
  bool isOverlayShown() const { return _overlay != nullptr; }

 private:
  void placeFinger(int fingerNum, const Finger& finger);
  void onAddedToStage();
  void onAudioReady();
  void onHandAnim();
  void onZoomAnim();
  void onRepeatAnim();
  void onVideoStart();
  void onVideoFinish();
  void onVideoEncoded();
  void onVideoSaved(const std::string& path);
  void onVideoFailed();
  void backToVideoMenu();
  void zoomOut();
  void setHandAlpha(double alpha);
  void playHandLater();
  // One-shot timers that outlive the screen: they hold it weakly and do nothing once it is gone.
  void later(double ms, std::function<void(FinalScreen&)> fn);
  void hideOverlay();
  void startDance(std::size_t index);

  std::shared_ptr<rt::Clip> _handAnim, _hand, _background, _title, _ending;
  // The answering member's dance; the others only breathe.
  std::shared_ptr<rt::Clip> _dance;
  std::vector<rt::ContainerPtr> _fingerImages;
  std::vector<std::shared_ptr<rt::Clip>> _fingerIcons;
  std::vector<std::optional<rt::Point>> _fingerPositions = std::vector<std::optional<rt::Point>>(NUM_FINGERS);
  rt::Point _curFingerPos;
  ImageZoomHelper _zoom;
  int _numHandWaves = 0;
  int _numLines = 0;  // member lines sung so far; the hand's signal after the last is the closing
  rt::ContainerPtr _overlay;
  std::vector<rt::Timer> _timers;
};
