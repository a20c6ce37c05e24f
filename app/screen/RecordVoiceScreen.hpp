#pragma once
#include <array>
#include <memory>

#include "app/abstract/Screen.hpp"
#include "runtime/core/Loop.hpp"

class AudioRecordHelper;
class TakeFeedbackHelper;
namespace rt {
class Microphone;
}

// The finger's sung answer: its photo in its member picture, a running-text prompt, then 3.7 s of
// the microphone stored as the finger's voice; Skip leaves the voice as it was. A meter shows what
// the microphone hears during the take, and Listen then plays it over its music; with no
// microphone, or a take that heard nothing, a popup offers another take or to go on with the voice
// the finger had.
class RecordVoiceScreen : public Screen {
 public:
  static constexpr int START_RECORDING_FRAME = 45;
  static constexpr double RECORDING_TIME = 3700;
  static constexpr int BABY_FRAME_NUM = 3;
  static constexpr double BABY_MASK_POSITION_X = 272;
  static constexpr double OTHER_MASK_POSITION_X = 275;
  static constexpr std::array<double, 17> MASK_POSITIONS_Y{196, 196, 279, 195, 193, 195, 193, 197, 197,
                                                           197, 197, 202, 202, 202, 196, 196, 196};
  // After a finished take, before the hand screen.
  static constexpr double HAND_SCREEN_DELAY = 1500;

  RecordVoiceScreen();
  ~RecordVoiceScreen() override;
  void init() override;
  void dispose() override;

  bool isRecording() const { return _isRecording; }

 private:
  void showMember();
  void showPhoto();
  void onRecord();
  void requestPermission();
  void runRecordSequence();
  void onFrame();
  void startRecording();
  void stopRecording();
  void onSkip();
  void showHandScreen();
  void onNoVoice(ScreenClassRef popup);
  void allowAnotherTake();
  // The family's choice of having its answers sung in tune: frame 1 on, frame 2 off.
  void showTune();
  void onTune();

  std::unique_ptr<AudioRecordHelper> _audioRecorder;
  std::unique_ptr<TakeFeedbackHelper> _feedback;
  bool _isBtnPressed = false;
  bool _isRecording = false;
  int _curFrame = 0;
  std::shared_ptr<rt::Clip> _runningText;
  rt::Listeners _frameListener;
  std::shared_ptr<rt::Microphone> _permissionMic;
  rt::Listeners _permissionListener;
  rt::Timer _stopTimer;
  rt::Timer _handTimer;
};
