#pragma once
#include <array>
#include <memory>
#include <vector>

#include "app/abstract/FamilySession.hpp"
#include "app/abstract/ISoundHelper.hpp"
#include "runtime/core/Events.hpp"
#include "runtime/core/Loop.hpp"
#include "runtime/media/Sound.hpp"

// The verse plan and its playing, shared by both players: twelve pieces (opening, five member
// lines each with its answer, closing) played as two passes of positions 0 to 10 and the closing.
// The players differ only in how a piece reaches the device and the video.
// The song keeps its own clock, the loop's: each piece follows the one before it when that one's
// samples have run out on it, never when a device says it has played them, so its signals come at
// the same moments of the video however late or early a sound card runs.
class SongPlayer : public ISoundHelper {
 public:
  static constexpr std::size_t TOTAL_SOUNDS_COUNT = 12;
  // The highest a recorded answer and its music reach together: room for the sound track's encoder.
  static constexpr double VOICE_CEILING_DB = -1;
  // How far a recorded take may run from its answer's length and still be fitted to it: more than
  // the stop timer's frame and two of the microphone's blocks.
  static constexpr std::size_t TAKE_FIT_FRAMES = rt::kSampleRate * 15 / 100;

  // A recorded take as the song plays it over its backing music (MUSIC_HOW_DO_YOU_DO_JOINED).
  static rt::SoundPtr recordedAnswer(const ByteBuffer& voice);
  // A decoded take (tuned or as recorded), fitted and levelled as the song plays it.
  static rt::SoundPtr recordedAnswer(rt::SoundPtr take);

  void init(rt::VideoEncoder& encoder, Callback onHandAnimCallback, Callback onZoomAnimCallback,
            Callback onRepeatAnimCallback, Callback onAudioFinishCallback) override;
  void start() override;
  void stop() override;
  void initSoundQueue(const Family& family, Callback completeCallback) override;

  const std::vector<std::size_t>& recIndexes() const { return _recIndexes; }
  const std::vector<rt::SoundPtr>& queue() const { return _sounds; }
  std::size_t curSoundIndex() const { return _curSoundIndex; }
  bool isAnimRepeated() const { return _isAnimRepeated; }
  bool isActive() const { return _isActive; }

 protected:
  // A piece has taken its place in the queue.
  virtual void onQueued(std::size_t position, const rt::SoundPtr& sound) = 0;
  // Starts the piece at a position, on the device and in the video.
  virtual void playPiece(std::size_t position) = 0;
  // Starts the backing music of a recorded answer.
  virtual void playBacking() = 0;
  // Where the piece now starting lies in the song, in samples from the opening's first: the sum
  // of the lengths of the pieces before it, so the song keeps its exact time whatever the lengths.
  std::int64_t songFrame() const { return _songFrame; }
  // The same place on the loop's clock.
  double pieceStartMs() const { return _songStartMs + static_cast<double>(_songFrame) * 1000.0 / rt::kSampleRate; }
  rt::VideoEncoder* _encoder = nullptr;

 private:
  void append(rt::SoundPtr sound);
  void playSound();
  void onSoundComplete();

  std::vector<rt::SoundPtr> _sounds;
  std::vector<std::size_t> _recIndexes;
  std::size_t _curSoundIndex = 0;
  std::int64_t _songFrame = 0;
  double _songStartMs = 0;  // on the loop's clock
  bool _isAnimRepeated = false;
  bool _isActive = false;
  Callback _onHandAnimCallback, _onZoomAnimCallback, _onRepeatAnimCallback, _onAudioFinishCallback;
  Callback _completeCallback;
  rt::Timer _pieceEnd;
};
