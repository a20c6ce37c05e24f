#include "app/song/SoundPlayHelper.hpp"

#include "app/data/SoundData.hpp"
#include "runtime/media/VideoEncoder.hpp"

// Decoded with the pieces, as the final screen is built, rather than when the app starts.
void SoundPlayHelper::initSoundQueue(const Family& family, Callback completeCallback) {
  joinedMusic();
  SongPlayer::initSoundQueue(family, std::move(completeCallback));
}

const rt::SoundPtr& SoundPlayHelper::joinedMusic() {
  if (!_joinedMusic) _joinedMusic = SoundData::sound(SoundData::MUSIC_HOW_DO_YOU_DO_JOINED);
  return _joinedMusic;
}

void SoundPlayHelper::playAndRecord(const rt::SoundPtr& sound) {
  sound->play();
  _pieceTrackMs = -1;
  if (_encoder && _encoder->isRecording()) {
    // Each piece goes where the one before it ended, not at the frame it happens to start in: the
    // song and the video keep one clock, so the track holds every piece at its exact sample.
    if (songFrame() == 0) _songTrackStart = _encoder->soundTrackPosition();
    _encoder->addAudio(sound, _songTrackStart + songFrame());
    _pieceTrackMs = static_cast<double>(_songTrackStart + songFrame()) * 1000 / rt::kSampleRate;
  }
}

void SoundPlayHelper::playPiece(std::size_t position) { playAndRecord(queue()[position]); }

void SoundPlayHelper::playBacking() { playAndRecord(joinedMusic()); }
