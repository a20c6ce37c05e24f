/*
 * Records one take of the finger's voice as a chain of steps: Record checks the permission, starts
 * the running text, counts frames up to the start, records for a fixed time and hands the take to
 * the draft. _isBtnPressed guards the chain from its start, _isRecording the take alone. A take
 * without a usable voice leaves the draft as it was and opens a popup, whose buttons lead on to
 * the hand screen or back to a fresh Record button.
 */
#include "app/screen/RecordVoiceScreen.hpp"

#include "app/Application.hpp"
#include "app/data/PopupName.hpp"
#include "app/data/ScreenName.hpp"
#include "app/data/SoundData.hpp"
#include "app/manager/FamilyDraft.hpp"
#include "app/manager/ScreenManager.hpp"
#include "runtime/core/Log.hpp"
#include "runtime/layout/Layout.hpp"
#include "runtime/media/Microphone.hpp"
#include "app/utils/AudioRecordHelper.hpp"
#include "app/utils/PhotoWindowHelper.hpp"
#include "app/popup/MessagePopup.hpp"
#include "app/utils/PlatformCheckHelper.hpp"
#include "app/song/TakeFeedbackHelper.hpp"

RecordVoiceScreen::RecordVoiceScreen() : Screen(rt::Layout::load("record_voice")->instantiate()) {}

// Defined here, where both helpers are complete types: unique_ptr cannot delete them from the
// header's forward declarations.
RecordVoiceScreen::~RecordVoiceScreen() = default;

void RecordVoiceScreen::init() {
  Screen::init();
  _audioRecorder = std::make_unique<AudioRecordHelper>();
  // The answer's music, unheard: it readies the sound output before the microphone opens.
  if (auto music = SoundData::sound(SoundData::MUSIC_HOW_DO_YOU_DO)) music->play(0);
  _runningText = part<rt::Clip>("mcRunningText");
  _runningText->gotoAndStop(1);
  // The text must not catch presses meant for what lies under it.
  _runningText->setMouseEnabled(false);
  _runningText->setMouseChildren(false);
  showMember();
  _listeners.add(*part("btnRecord"), "click", [this](rt::Event&) { onRecord(); });
  _listeners.add(*part("btnSkip"), "click", [this](rt::Event&) { onSkip(); });
  _listeners.add(*part("btnTune"), "click", [this](rt::Event&) { onTune(); });
  showTune();
  showPhoto();
  _feedback = std::make_unique<TakeFeedbackHelper>(*_content);
}

// The timers and listeners call back with a bare this, so they are stopped here, before the base
// class takes the screen down.
void RecordVoiceScreen::dispose() {
  _feedback.reset();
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
  // Anything outside 1 to 17 is shown as member 1, which keeps the table index in range. Member 3
  // gets x 272 and y 279, member 4 gets 275 and 195.
  if (type < 1 || type > static_cast<int>(MASK_POSITIONS_Y.size())) type = 1;
  double x = type == BABY_FRAME_NUM ? BABY_MASK_POSITION_X : OTHER_MASK_POSITION_X;
  double y = MASK_POSITIONS_Y[static_cast<std::size_t>(type - 1)];
  // Mask and photo holder share one point, so that the photo stays lined up with its window.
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
  // Only Android without a granted permission takes the detour; the sequence then starts from the
  // permission's answer instead of from here.
  if (app().platform().isAndroid() && rt::Microphone::isSupported() &&
      rt::Microphone::permissionStatus() != "granted") {
    requestPermission();
    return;
  }
  runRecordSequence();
}

void RecordVoiceScreen::requestPermission() {
  _permissionMic = rt::Microphone::getMicrophone();
  if (!_permissionMic) {
    rt::log("No microphone to ask for");
    onNoVoice(PopupName::NO_MICROPHONE_POPUP);
    return;
  }
  // A second press replaces the earlier listener, so one answer is handled once.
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
  // Both onRecord and the permission's answer lead here; a second start would count each frame
  // twice.
  if (_isBtnPressed) return;
  if (!rt::Microphone::isSupported() || !rt::Microphone::getMicrophone()) {
    rt::log("No microphone; the finger keeps its voice");
    onNoVoice(PopupName::NO_MICROPHONE_POPUP);
    return;
  }
  _isBtnPressed = true;
  // One take a visit: Record says so by looking disabled.
  auto record = part("btnRecord");
  record->setMouseEnabled(false);
  record->setAlpha(0.5);
  _runningText->gotoAndPlay(1);
  _frameListener.add(*_content, "enterFrame", [this](rt::Event&) { onFrame(); });
}

void RecordVoiceScreen::onFrame() {
  // The 45th frame starts the take. The count runs on past it while recording, and the equality
  // test keeps it from starting another.
  if (++_curFrame == START_RECORDING_FRAME) startRecording();
}

void RecordVoiceScreen::startRecording() {
  if (_isRecording) return;
  _isRecording = true;
  _audioRecorder->startRecording();
  _feedback->startMeter(rt::Microphone::getMicrophone());
  _stopTimer.start(RECORDING_TIME, false, [this] { stopRecording(); });
}

void RecordVoiceScreen::stopRecording() {
  // A skipped take has already dropped the recorder and cleared the flag, so there is nothing left
  // to finish.
  if (!_audioRecorder || !_isRecording) return;
  _isRecording = false;
  _frameListener.clear();
  _audioRecorder->stopRecording();
  _feedback->stopMeter();
  // A take with nothing in it (the microphone gone, or only silence) would silence the finger's
  // answer in the song: the voice it had stays, and the parent chooses what next.
  auto voice = _audioRecorder->getRecordingBytes();
  if (!voice || voice->empty()) {
    rt::log("Nothing was recorded; the finger keeps its voice");
    return onNoVoice(PopupName::NO_MICROPHONE_POPUP);
  }
  if (TakeFeedbackHelper::isSilent(*voice)) {
    rt::log("The take is silent; the finger keeps its voice");
    return onNoVoice(PopupName::SILENT_TAKE_POPUP);
  }
  app().draft().setFamilyMemberVoice(voice);
  // Listening holds the hand screen back until the take and its music have played.
  part("btnRecord")->setVisible(false);
  _feedback->offer(voice, [this] { _handTimer.stop(); },
                   [this] { _handTimer.start(HAND_SCREEN_DELAY, false, [this] { showHandScreen(); }); });
  // If the parent does nothing, the hand screen follows after 1500 ms. The callbacks above work on
  // this same timer, so listening restarts the full delay.
  _handTimer.start(HAND_SCREEN_DELAY, false, [this] { showHandScreen(); });
}

// The popup has to be shown first, as its handlers are attached to the current popup. They hold
// the screen weakly, because the popup may close after the screen has gone; lock() then gives null
// and nothing happens.
void RecordVoiceScreen::onNoVoice(ScreenClassRef popup) {
  app().screen().showPopup(popup);
  auto shown = std::dynamic_pointer_cast<MessagePopup>(app().screen().curPopup());
  if (!shown) return;
  std::weak_ptr<Screen> weak = weak_from_this();
  shown->onClosedBy("btnOK", [weak] {
    if (auto self = weak.lock()) static_cast<RecordVoiceScreen&>(*self).showHandScreen();
  });
  shown->onClosedBy("btnRetry", [weak] {
    if (auto self = weak.lock()) static_cast<RecordVoiceScreen&>(*self).allowAnotherTake();
  });
}

// Undoes what runRecordSequence and stopRecording changed. The frame count must return to 0: left
// above 45 it would never equal the start frame again, and the new take would not begin.
void RecordVoiceScreen::allowAnotherTake() {
  _isBtnPressed = false;
  _curFrame = 0;
  _frameListener.clear();
  _runningText->gotoAndStop(1);
  auto record = part("btnRecord");
  record->setMouseEnabled(true);
  record->setAlpha(1);
  record->setVisible(true);
}

// In the middle of a take the recorder is stopped and dropped without its bytes being read, so the
// draft keeps the earlier voice. The stop timer goes too, or it would still fire for the abandoned
// take.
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

void RecordVoiceScreen::showTune() { part<rt::Clip>("btnTune")->gotoAndStop(app().draft().isVoiceTuned() ? 1 : 2); }

void RecordVoiceScreen::onTune() {
  // The draft holds the setting; the button is redrawn from it.
  app().draft().setVoiceTuned(!app().draft().isVoiceTuned());
  showTune();
}
