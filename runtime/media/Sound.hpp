#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "runtime/core/Events.hpp"
#include "runtime/core/Loop.hpp"

namespace rt {

class SoundChannel;
namespace audio {
class Output;
class ClockOutput;
}  // namespace audio

// The rate of every sound, the microphone and the video's sound track.
inline constexpr int kSampleRate = 44100;

// A block of float samples: the microphone's "sampleData" events and the mixer's per-block notice.
struct SampleEvent : Event {
  SampleEvent(std::string type, std::span<const float> s, int ch) : Event(std::move(type)), samples(s), channels(ch) {}
  std::span<const float> samples;  // interleaved when channels is 2
  int channels = 1;

  // Only events dispatched as SampleEvent carry a "sampleData" type.
  static const SampleEvent& of(const Event& e) { return static_cast<const SampleEvent&>(e); }
};

// Decoded samples at 44,100 Hz, one or two channels interleaved; immutable once made.
class Sound : public std::enable_shared_from_this<Sound> {
 public:
  // The longest MP3 decoded (about 70 MB of stereo samples); longer files are refused before they
  // fill memory. Every sound the app plays fits in its longest video, 3729 frames at 20 fps.
  static constexpr double kMaxSeconds = 200;

  // Decodes MP3 bytes (kept stereo when the file is stereo). On failure returns null, sets *error and logs.
  static std::shared_ptr<Sound> fromMp3(std::span<const std::uint8_t> bytes, std::string* error = nullptr);
  static std::shared_ptr<Sound> fromSamples(std::vector<float> mono);
  static std::shared_ptr<Sound> fromInterleaved(std::vector<float> samples, int channels);
  // A recorded voice: big-endian 32-bit floats, one channel. A length that is not a multiple of 4 is refused.
  static std::shared_ptr<Sound> fromVoiceBytes(std::span<const std::uint8_t> bytes, std::string* error = nullptr);

  int channels() const { return _channels; }
  std::size_t frames() const { return _samples.size() / static_cast<std::size_t>(_channels); }
  double lengthMs() const { return static_cast<double>(frames()) * 1000.0 / kSampleRate; }
  std::span<const float> samples() const { return _samples; }
  // Left and right of one frame; a mono sound sounds the same on both sides.
  float left(std::size_t frame) const { return _samples[frame * static_cast<std::size_t>(_channels)]; }
  float right(std::size_t frame) const {
    return _samples[frame * static_cast<std::size_t>(_channels) + static_cast<std::size_t>(_channels - 1)];
  }

  // Starts playing on the current output; the channel dispatches "soundComplete" on the loop at its end.
  std::shared_ptr<SoundChannel> play(double volume = 1.0) const;

 private:
  Sound(std::vector<float> samples, int channels) : _samples(std::move(samples)), _channels(channels) {}
  std::vector<float> _samples;
  int _channels;
};

using SoundPtr = std::shared_ptr<const Sound>;

// One playback of a sound. The output keeps it alive until it has completed or been stopped.
class SoundChannel : public EventDispatcher, public std::enable_shared_from_this<SoundChannel> {
 public:
  SoundChannel(SoundPtr sound, float volume) : _sound(std::move(sound)), _volume(volume) {}

  // Ends the playback without "soundComplete".
  void stop();
  bool isPlaying() const { return _playing; }
  const SoundPtr& sound() const { return _sound; }
  float volume() const { return _volume; }

  // Called by the output on the loop thread when the last sample has played.
  void completeOnLoop();

 private:
  friend class Sound;
  friend class audio::ClockOutput;
  SoundPtr _sound;
  float _volume;
  bool _playing = false;
  std::weak_ptr<audio::Output> _output;
  Timer _endTimer;  // clock outputs time the end with it
};

}  // namespace rt
