#include "utils/SoundPlayHelper.hpp"

#include "data/SoundData.hpp"
#include "runtime/media/VideoEncoder.hpp"

SoundPlayHelper::SoundPlayHelper() : _joinedMusic(SoundData::sound(SoundData::MUSIC_HOW_DO_YOU_DO_JOINED)) {}

std::shared_ptr<rt::SoundChannel> SoundPlayHelper::playAndRecord(const rt::SoundPtr& sound) {
  auto channel = sound->play();
  if (_encoder && _encoder->isRecording()) {
    // The track's own clock places each piece where the one before it ended, not at the frame the
    // piece happens to start in.
    if (songFrame() == 0) _songTrackStart = _encoder->soundTrackPosition();
    _encoder->addAudio(sound, _songTrackStart + songFrame());
  }
  return channel;
}

std::shared_ptr<rt::SoundChannel> SoundPlayHelper::playPiece(std::size_t position) {
  return playAndRecord(queue()[position]);
}

void SoundPlayHelper::playBacking() { playAndRecord(_joinedMusic); }
