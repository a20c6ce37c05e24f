#pragma once
#include <functional>
#include <memory>

#include "app/abstract/FamilySession.hpp"
#include "runtime/core/Events.hpp"
#include "runtime/display/Node.hpp"
#include "runtime/media/Sound.hpp"

namespace rt {
class Clip;
class Microphone;
}  // namespace rt

// What the voice screen shows of a take, drawn over it from record_voice_feedback.svg: a level
// meter that moves with the microphone while the take records, and after a take a Listen button,
// in Record's place, that plays the take over its backing music as the video will.
class TakeFeedbackHelper {
 public:
  // A take whose loudest sample stays below this (about -34 dBFS) heard nothing but the room.
  static constexpr float SILENT_PEAK = 0.02f;
  // The meter's range below full scale.
  static constexpr double METER_RANGE_DB = 48;

  explicit TakeFeedbackHelper(rt::Container& screen);
  ~TakeFeedbackHelper();
  TakeFeedbackHelper(const TakeFeedbackHelper&) = delete;
  TakeFeedbackHelper& operator=(const TakeFeedbackHelper&) = delete;

  static bool isSilent(const ByteBuffer& take);

  void startMeter(const std::shared_ptr<rt::Microphone>& mic);
  void stopMeter();

  // Shows Listen; onPlay runs as the take starts to play, onPlayed once it and its music have ended.
  void offer(ByteBufferPtr take, std::function<void()> onPlay, std::function<void()> onPlayed);
  bool isPlaying() const;

 private:
  void showLevel();
  void play();
  void stopPlaying();

  std::shared_ptr<rt::Clip> _meter;
  rt::NodePtr _listen;
  double _level = 0;  // 0 (nothing heard) to 1 (full scale), as the meter shows it
  rt::Listeners _micListeners;
  rt::Listeners _buttonListeners;
  rt::Listeners _playListeners;
  ByteBufferPtr _take;
  std::function<void()> _onPlay, _onPlayed;
  std::shared_ptr<rt::SoundChannel> _voice, _music;
};
