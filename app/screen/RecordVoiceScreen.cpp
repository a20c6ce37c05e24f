#include "screen/RecordVoiceScreen.hpp"

#include "Application.hpp"
#include "data/PopupName.hpp"
#include "data/ScreenName.hpp"
#include "data/SoundData.hpp"
#include "manager/FamilyDraft.hpp"
#include "manager/ScreenManager.hpp"
#include "runtime/core/Log.hpp"
#include "runtime/layout/Layout.hpp"
#include "runtime/media/Microphone.hpp"
#include "utils/AudioRecordHelper.hpp"
#include "utils/PhotoWindowHelper.hpp"
#include "utils/PlatformCheckHelper.hpp"

RecordVoiceScreen::RecordVoiceScreen() : Screen(rt::Layout::load("record_voice")->instantiate()) {}

RecordVoiceScreen::~RecordVoiceScreen() = default;

void RecordVoiceScreen::init() {
  Screen::init();
  _audioRecorder = std::make_unique<AudioRecordHelper>();
  // The answer's music, unheard: it readies the sound output before the microphone opens.
  if (auto music = SoundData::sound(SoundData::MUSIC_HOW_DO_YOU_DO)) music->play(0);
  _runningText = part<rt::Clip>("mcRunningText");
  _runningText->gotoAndStop(1);
  _runningText->setMouseEnabled(false);
  _runningText->setMouseChildren(false);
  showMember();
  _listeners.add(*part("btnRecord"), "click", [this](rt::Event&) { onRecord(); });
  _listeners.add(*part("btnSkip"), "click", [this](rt::Event&) { onSkip(); });
  showPhoto();
}

void RecordVoiceScreen::dispose() {
  _audioRecorder.reset();
  _frameListener.clear();
  _permissionListener.clear();
  _permissionMic.reset();
  _stopTimer.stop();
  _handTimer.stop();
  Screen::dispose();
}

void RecordVoiceScreen::showMember() {
  int type = app().draft().curFamilyMember();
  if (type < 1 || type > static_cast<int>(MASK_POSITIONS_Y.size())) type = 1;
  double x = type == BABY_FRAME_NUM ? BABY_MASK_POSITION_X : OTHER_MASK_POSITION_X;
  double y = MASK_POSITIONS_Y[static_cast<std::size_t>(type - 1)];
  part("mcImageMask")->setPosition(x, y);
  part("mcImagePlace")->setPosition(x, y);
  part<rt::Clip>("mcIcon")->gotoAndStop(type);
}

void RecordVoiceScreen::showPhoto() {
  const rt::ImagePtr& photo = app().draft().curFinger().photo;
  if (!photo) return;
  PhotoWindowHelper::showInWindow(*part<rt::Container>("mcImagePlace"), part("mcImageMask"), photo);
}

void RecordVoiceScreen::onRecord() {
  if (PlatformCheckHelper::isAndroid() && rt::Microphone::isSupported() &&
      rt::Microphone::permissionStatus() != "granted") {
    requestPermission();
    return;
  }
  runRecordSequence();
}

void RecordVoiceScreen::requestPermission() {
  _permissionMic = rt::Microphone::getMicrophone();
  if (!_permissionMic) {
    // Nothing to ask: the take runs and keeps the finger's voice as it was.
    rt::log("No microphone to ask for");
    runRecordSequence();
    return;
  }
  _permissionListener.clear();
  _permissionListener.add(*_permissionMic, "permissionStatus", [this](rt::Event& e) {
    if (e.code == "granted") {
      runRecordSequence();
      return;
    }
    app().screen().hidePopup();
    app().screen().showPopup(PopupName::MIC_PERMISSION_POPUP);
  });
  _permissionMic->requestPermission();
}

void RecordVoiceScreen::runRecordSequence() {
  if (_isBtnPressed) return;
  _isBtnPressed = true;
  // One take a visit: Record says so by looking disabled.
  auto record = part("btnRecord");
  record->setMouseEnabled(false);
  record->setAlpha(0.5);
  _runningText->gotoAndPlay(1);
  _frameListener.add(*_content, "enterFrame", [this](rt::Event&) { onFrame(); });
}

void RecordVoiceScreen::onFrame() {
  if (++_curFrame == START_RECORDING_FRAME) startRecording();
}

void RecordVoiceScreen::startRecording() {
  if (_isRecording) return;
  _isRecording = true;
  _audioRecorder->startRecording();
  _stopTimer.start(RECORDING_TIME, false, [this] { stopRecording(); });
}

void RecordVoiceScreen::stopRecording() {
  if (!_audioRecorder || !_isRecording) return;
  _isRecording = false;
  _frameListener.clear();
  _audioRecorder->stopRecording();
  // A take with nothing in it (no microphone, no support) would silence the finger's answer in
  // the song: the voice it had stays.
  if (auto voice = _audioRecorder->getRecordingBytes(); voice && !voice->empty()) {
    app().draft().setFamilyMemberVoice(voice);
  } else {
    rt::log("Nothing was recorded; the finger keeps its voice");
  }
  _handTimer.start(HAND_SCREEN_DELAY, false, [this] { showHandScreen(); });
}

void RecordVoiceScreen::onSkip() {
  _frameListener.clear();
  if (_isRecording) {
    _isRecording = false;
    _stopTimer.stop();
    _audioRecorder->stopRecording();
    _audioRecorder.reset();
  }
  showHandScreen();
}

void RecordVoiceScreen::showHandScreen() { app().screen().showScreen(ScreenName::SET_FINGERS_SCREEN); }
