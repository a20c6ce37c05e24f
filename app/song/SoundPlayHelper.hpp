#pragma once
#include "app/song/SongPlayer.hpp"

// The plain player: pieces play on the device, and each is handed whole to the encoder's
// sound track as it starts.
class SoundPlayHelper : public SongPlayer {
 public:
  void initSoundQueue(const Family& family, Callback completeCallback) override;
  double pieceTrackMs() const override { return _pieceTrackMs; }

 protected:
  void onQueued(std::size_t, const rt::SoundPtr&) override {}
  void playPiece(std::size_t position) override;
  void playBacking() override;

 private:
  void playAndRecord(const rt::SoundPtr& sound);
  const rt::SoundPtr& joinedMusic();
  rt::SoundPtr _joinedMusic;
  // The sound track's sample at which the song began.
  std::int64_t _songTrackStart = 0;
  double _pieceTrackMs = -1;
};
