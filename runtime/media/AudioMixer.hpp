#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/core/Events.hpp"
#include "runtime/core/Loop.hpp"
#include "runtime/media/Sound.hpp"

namespace rt {

class VideoEncoder;

// Real-time mode's sound: mixes every sound started through it and, while capture runs, hands the mix
// (stereo, 44,100 Hz) to the bound encoder on the loop's clock, block by block, with a "sampleData"
// notice per block. It plays nothing itself: what the user hears is each sound's own device playback.
class AudioMixer : public EventDispatcher {
 public:
  static constexpr int kBlockFrames = 1024;
  // The mix is made this far behind the clock, so a sound placed a moment back still fits in.
  static constexpr double kHoldBackMs = 100;

  AudioMixer();
  ~AudioMixer() override;

  void bind(VideoEncoder& encoder);
  // Takes the sound's samples now, so starting it later costs nothing. A name used again is replaced.
  void registerSound(const std::string& name, SoundPtr sound);
  // Starts a registered sound on the device now and in the mix from its first sample, at loop time
  // atMs (by default now; a moment not yet mixed, so a piece can follow the one before it exactly).
  // Returns the device channel; null (and a log line) for a name never registered.
  std::shared_ptr<SoundChannel> playSound(const std::string& name, std::optional<double> atMs = std::nullopt);
  void startCaptureWithoutMicrophone();
  void stopCapture();
  bool isCapturing() const { return _capturing; }

 private:
  struct Voice {
    SoundPtr sound;
    double startMs;
  };
  // Mixes up to `ms` of loop time.
  void pump(double ms);

  VideoEncoder* _encoder = nullptr;
  std::map<std::string, SoundPtr> _sounds;
  std::vector<Voice> _voices;
  bool _capturing = false;
  double _captureStartMs = 0;
  std::int64_t _rendered = 0;  // frames of mix handed over since the capture began
  Timer _pump;
};

}  // namespace rt
