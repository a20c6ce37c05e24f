#pragma once
#include "utils/SongPlayer.hpp"
#include "utils/VideoConvertionHelper.hpp"

// The plain player: pieces play on the device, and each is handed whole to the encoder's
// sound track as it starts.
class SoundPlayHelper : public SongPlayer {
 public:
  // How far, in samples, the song may run from the video's time before it follows it again: two
  // frames, more than a piece's start ever lags its frame when the clocks agree.
  static constexpr std::int64_t MAX_DRIFT_FRAMES = 2 * rt::kSampleRate / VideoConvertionHelper::VIDEO_FPS;

  void initSoundQueue(const Family& family, Callback completeCallback) override;
  double pieceTrackMs() const override { return _pieceTrackMs; }

 protected:
  void onQueued(std::size_t, const rt::SoundPtr&) override {}
  std::shared_ptr<rt::SoundChannel> playPiece(std::size_t position) override;
  void playBacking() override;

 private:
  std::shared_ptr<rt::SoundChannel> playAndRecord(const rt::SoundPtr& sound);
  const rt::SoundPtr& joinedMusic();
  rt::SoundPtr _joinedMusic;
  // The sound track's sample at which the song began.
  std::int64_t _songTrackStart = 0;
  double _pieceTrackMs = -1;
};
