#include "utils/SoundPlayHelper.hpp"

#include <cstdlib>

#include "data/SoundData.hpp"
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

std::shared_ptr<rt::SoundChannel> SoundPlayHelper::playAndRecord(const rt::SoundPtr& sound) {
  auto channel = sound->play();
  _pieceTrackMs = -1;
  if (_encoder && _encoder->isRecording()) {
    // Each piece goes where the one before it ended, not at the frame it happens to start in. A
    // device whose clock strays from the loop's (a dummy driver on a loaded machine) would carry the
    // song away from the picture: past a few frames' worth, the song takes the video's time again.
    std::int64_t videoAt = _encoder->soundTrackPosition();
    if (songFrame() == 0 || std::llabs(_songTrackStart + songFrame() - videoAt) > MAX_DRIFT_FRAMES) {
      _songTrackStart = videoAt - songFrame();
    }
    _encoder->addAudio(sound, _songTrackStart + songFrame());
    _pieceTrackMs = static_cast<double>(_songTrackStart + songFrame()) * 1000 / rt::kSampleRate;
  }
  return channel;
}

std::shared_ptr<rt::SoundChannel> SoundPlayHelper::playPiece(std::size_t position) {
  return playAndRecord(queue()[position]);
}

void SoundPlayHelper::playBacking() { playAndRecord(joinedMusic()); }
