/*
 * Plays the song through the audio mixer, which knows sounds by name. Pieces are registered as
 * they are queued, and playPiece later finds the name by queue position. init must come first,
 * since it binds the encoder and registers the backing music.
 */
#include "app/song/SoundMixHelper.hpp"

#include "app/data/SoundData.hpp"
#include "runtime/media/AudioMixer.hpp"

void SoundMixHelper::init(rt::VideoEncoder& encoder, Callback onHandAnimCallback, Callback onZoomAnimCallback,
                          Callback onRepeatAnimCallback, Callback onAudioFinishCallback) {
  SongPlayer::init(encoder, std::move(onHandAnimCallback), std::move(onZoomAnimCallback),
                   std::move(onRepeatAnimCallback), std::move(onAudioFinishCallback));
  _mixer.bind(encoder);
  _joinedMusic = wrap(SoundData::sound(SoundData::MUSIC_HOW_DO_YOU_DO_JOINED));
}

std::string SoundMixHelper::wrap(const rt::SoundPtr& sound) {
  // Names run from piece0 to piece63 and then repeat.
  std::string name = "piece" + std::to_string(_nextName++ % 64);
  _mixer.registerSound(name, sound);
  return name;
}

void SoundMixHelper::onQueued(std::size_t position, const rt::SoundPtr& sound) {
  // Position 0 opens a new queue; old names left here would shift each position.
  if (position == 0) _wrappers.clear();
  _wrappers.push_back(wrap(sound));
}

// In the mix each piece starts where the one before it ended, however late its start reaches the loop.
void SoundMixHelper::playPiece(std::size_t position) {
  _mixer.playSound(_wrappers[position], pieceStartMs());
}

void SoundMixHelper::playBacking() { _mixer.playSound(_joinedMusic, pieceStartMs()); }

void SoundMixHelper::start() {
  SongPlayer::start();
  _mixer.startCaptureWithoutMicrophone();
}

void SoundMixHelper::stop() {
  SongPlayer::stop();
  _mixer.stopCapture();
}
