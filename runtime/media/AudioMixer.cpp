/*
 * Turns sounds started by name into one stereo stream cut into blocks. playSound notes each start
 * as a voice in loop time; while capturing, a timer calls pump, which converts those times to
 * frames since the capture began, sums the overlapping voices and passes each block to the
 * encoder, then to listeners. An encoder must be bound before capture starts.
 */
#include "runtime/media/AudioMixer.hpp"

#include <cmath>

#include "runtime/core/Log.hpp"
#include "runtime/media/VideoEncoder.hpp"

namespace rt {

AudioMixer::AudioMixer() = default;
AudioMixer::~AudioMixer() = default;

void AudioMixer::bind(VideoEncoder& encoder) { _encoder = &encoder; }

void AudioMixer::registerSound(const std::string& name, SoundPtr sound) {
  if (!sound) return rt::log("AudioMixer: no sound to register as", name);
  _sounds[name] = std::move(sound);
}

std::shared_ptr<SoundChannel> AudioMixer::playSound(const std::string& name, std::optional<double> atMs) {
  auto it = _sounds.find(name);
  if (it == _sounds.end()) {
    rt::log("AudioMixer: no sound registered as", name);
    return nullptr;
  }
  // Noted even when no capture runs, so that one beginning mid-sound can pick it up. atMs places
  // the sound in the mix only; the device starts it now.
  _voices.push_back({it->second, atMs.value_or(loop().now())});
  return it->second->play(1.0);
}

void AudioMixer::startCaptureWithoutMicrophone() {
  if (_capturing) return;
  if (!_encoder) return rt::log("AudioMixer: capture refused: not bound to an encoder");
  _capturing = true;
  _captureStartMs = loop().now();
  _rendered = 0;
  std::erase_if(_voices, [&](const Voice& v) { return v.startMs + v.sound->lengthMs() <= _captureStartMs; });
  _pump.start(kBlockFrames * 1000.0 / kSampleRate, true, [this] { pump(loop().now() - kHoldBackMs); });
}

void AudioMixer::stopCapture() {
  if (!_capturing) return;
  pump(loop().now());
  _capturing = false;
  _pump.stop();
  _voices.clear();
}

void AudioMixer::pump(double ms) {
  // Whole frames due by ms: 50 ms into a capture gives 2205, mixed as blocks of 1024, 1024 and
  // 157. During the hold-back the target is negative and nothing is mixed.
  auto target = static_cast<std::int64_t>(std::floor((ms - _captureStartMs) * kSampleRate / 1000.0));
  std::vector<float> block;
  while (_rendered < target) {
    std::int64_t n = std::min<std::int64_t>(kBlockFrames, target - _rendered);
    block.assign(static_cast<std::size_t>(n) * 2, 0.0f);
    for (const Voice& v : _voices) {
      // Negative for a voice begun before the capture: 10 ms earlier gives -441, so frame 0 of the
      // mix reads the sound's frame 441.
      auto first = static_cast<std::int64_t>(std::llround((v.startMs - _captureStartMs) * kSampleRate / 1000.0));
      auto len = static_cast<std::int64_t>(v.sound->frames());
      std::int64_t from = std::max(_rendered, first), to = std::min(_rendered + n, first + len);
      for (std::int64_t f = from; f < to; ++f) {
        auto i = static_cast<std::size_t>(f - _rendered) * 2;
        auto at = static_cast<std::size_t>(f - first);
        block[i] += v.sound->left(at);
        block[i + 1] += v.sound->right(at);
      }
    }
    // Must come before _rendered advances, since it passes the index of the block's first frame.
    if (_encoder) _encoder->addStreamAudio(_captureStartMs, _rendered, block);
    _rendered += n;
    SampleEvent e("sampleData", block, 2);
    dispatch(e);
  }
  std::erase_if(_voices, [&](const Voice& v) {
    return (v.startMs - _captureStartMs) * kSampleRate / 1000.0 + static_cast<double>(v.sound->frames()) < _rendered;
  });
}

}  // namespace rt
