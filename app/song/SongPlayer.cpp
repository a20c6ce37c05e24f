#include "app/song/SongPlayer.hpp"

#include <algorithm>
#include <cmath>

#include "app/data/SoundData.hpp"
#include "runtime/media/Loudness.hpp"
#include "app/song/VoiceTuneHelper.hpp"

namespace {

// A recorded answer as the song plays it: the take itself stays as it was stored; what sounds is
// brought to the loudness of the built-in answer over the music it is sung to, and never clips.
rt::SoundPtr levelled(const rt::SoundPtr& take) {
  static const double songLufs = rt::loudnessLufs(*SoundData::sound(SoundData::VOICE_DEFAULT));
  static const double ceiling = std::pow(10.0, SongPlayer::VOICE_CEILING_DB / 20);
  return rt::levelInto(*take, *SoundData::sound(SoundData::MUSIC_HOW_DO_YOU_DO_JOINED), songLufs, ceiling);
}

// A take as long as the answer, give or take what the microphone's blocks add or leave out, is cut
// or padded with silence at its end to the length of its backing music: the song then goes on where
// that music ends, on the beat, with no gap in the music under the end of a longer take and no line
// started under the end of the music. A take of another length plays as it is.
rt::SoundPtr fitted(const rt::SoundPtr& take) {
  const std::size_t answer = SoundData::sound(SoundData::MUSIC_HOW_DO_YOU_DO_JOINED)->frames();
  const std::size_t frames = take->frames();
  if (answer == 0 || frames == answer || frames + SongPlayer::TAKE_FIT_FRAMES < answer ||
      frames > answer + SongPlayer::TAKE_FIT_FRAMES) {
    return take;
  }
  std::vector<float> samples(take->samples().begin(), take->samples().end());
  samples.resize(answer * static_cast<std::size_t>(take->channels()), 0.0f);
  return rt::Sound::fromInterleaved(std::move(samples), take->channels());
}

}  // namespace

rt::SoundPtr SongPlayer::recordedAnswer(const ByteBuffer& voice) {
  // Whole samples only: a stray tail of fewer than four bytes is dropped.
  std::size_t usable = voice.size() / 4 * 4;
  return recordedAnswer(rt::Sound::fromVoiceBytes(std::span<const std::uint8_t>(voice.data(), usable)));
}

rt::SoundPtr SongPlayer::recordedAnswer(rt::SoundPtr take) {
  return take ? levelled(fitted(take)) : rt::SoundPtr(rt::Sound::fromSamples({}));
}

void SongPlayer::init(rt::VideoEncoder& encoder, Callback onHandAnimCallback, Callback onZoomAnimCallback,
                      Callback onRepeatAnimCallback, Callback onAudioFinishCallback) {
  _encoder = &encoder;
  _onHandAnimCallback = std::move(onHandAnimCallback);
  _onZoomAnimCallback = std::move(onZoomAnimCallback);
  _onRepeatAnimCallback = std::move(onRepeatAnimCallback);
  _onAudioFinishCallback = std::move(onAudioFinishCallback);
  _isActive = true;
}

void SongPlayer::initSoundQueue(const Family& family, Callback completeCallback) {
  _completeCallback = std::move(completeCallback);
  _sounds.clear();
  _recIndexes.clear();
  append(SoundData::sound(SoundData::MUSIC_START));
  const auto takes = VoiceTuneHelper::answerTakes(family);
  for (int n = 1; n <= Family::FINGERS; ++n) {
    const Finger& finger = family.finger(n);
    append(SoundData::sound(SoundData::memberLine(finger.member)));
    if (finger.voice) {
      _recIndexes.push_back(_sounds.size());
      append(recordedAnswer(takes[static_cast<std::size_t>(n - 1)]));
    } else {
      append(SoundData::sound(SoundData::VOICE_DEFAULT));
    }
  }
  append(SoundData::sound(SoundData::MUSIC_END));
}

void SongPlayer::append(rt::SoundPtr sound) {
  _sounds.push_back(sound);
  onQueued(_sounds.size() - 1, sound);
  if (_sounds.size() == TOTAL_SOUNDS_COUNT && _completeCallback) _completeCallback();
}

void SongPlayer::start() {
  _curSoundIndex = 0;
  _songFrame = 0;
  _songStartMs = rt::loop().now();
  _isAnimRepeated = false;
  playSound();
}

void SongPlayer::stop() {
  _isActive = false;
  _pieceEnd.stop();
}

void SongPlayer::playSound() {
  if (!_isActive || _curSoundIndex >= _sounds.size()) return;
  // The device plays the piece before out by itself: one running behind the loop keeps its end.
  playPiece(_curSoundIndex);
  const double lengthMs = static_cast<double>(_sounds[_curSoundIndex]->frames()) * 1000.0 / rt::kSampleRate;
  _pieceEnd.start(pieceStartMs() + lengthMs - rt::loop().now(), false, [this] { onSoundComplete(); });
  if (std::find(_recIndexes.begin(), _recIndexes.end(), _curSoundIndex) != _recIndexes.end()) playBacking();
  if (_curSoundIndex % 2 == 1) {
    if (_onHandAnimCallback) _onHandAnimCallback();
  } else if (_curSoundIndex > 0) {
    if (_onZoomAnimCallback) _onZoomAnimCallback();
  }
}

void SongPlayer::onSoundComplete() {
  if (!_isActive) return;
  _songFrame += static_cast<std::int64_t>(_sounds[_curSoundIndex]->frames());
  if (!_isAnimRepeated && _curSoundIndex == 10) {
    _curSoundIndex = 0;
    _isAnimRepeated = true;
    playSound();
    if (_onRepeatAnimCallback) _onRepeatAnimCallback();
  } else if (_curSoundIndex < 11) {
    ++_curSoundIndex;
    playSound();
  } else if (_onAudioFinishCallback) {
    _onAudioFinishCallback();
  }
}
