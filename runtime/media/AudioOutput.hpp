#pragma once
#include <memory>
#include <span>
#include <string>

namespace rt {
class SoundChannel;
}

namespace rt::audio {

// Where sounds play. Hosts choose one at start-up; until then sounds run silently on the loop's clock.
class Output {
 public:
  virtual ~Output() = default;
  // "sdl", "headless" or "silent".
  virtual std::string name() const = 0;
  // Begins a channel; its end is reported through SoundChannel::completeOnLoop on the loop thread.
  virtual void start(const std::shared_ptr<SoundChannel>& channel) = 0;
  // Ends a channel at once, without a completion.
  virtual void stop(SoundChannel& channel) = 0;
  // Microphone loop-back: mono samples to be heard as soon as possible.
  virtual void playLive(std::span<const float> mono, float volume) = 0;
  // Whether the microphone should be the desktop's capture device (else the device profile's fixture).
  virtual bool desktopDevices() const = 0;
};

// Outputs without a device: a channel ends at its start plus its length on the loop's clock.
class ClockOutput : public Output {
 public:
  // "headless" (virtual clock, microphone from the profile) or "silent" (desktop fallback).
  explicit ClockOutput(bool headless) : _headless(headless) {}
  std::string name() const override { return _headless ? "headless" : "silent"; }
  void start(const std::shared_ptr<SoundChannel>& channel) override;
  void stop(SoundChannel& channel) override;
  void playLive(std::span<const float>, float) override {}
  bool desktopDevices() const override { return !_headless; }

 private:
  bool _headless;
};

std::shared_ptr<Output> output();
// The desktop: one SDL audio device with a mixer on its thread. Without a usable device, logs why and
// falls back to the silent output on the real clock. Returns the output it set.
std::shared_ptr<Output> useSdlOutput();
std::shared_ptr<Output> useHeadlessOutput();
// Routing asked for by voice recording: the loudspeaker rather than the earpiece, and the playback mode
// ("media"). Kept for the platforms that route; a desktop and the headless host have one way out.
void setSpeakerForVoice(bool on);
bool speakerForVoice();
void setPlaybackMode(const std::string& mode);
std::string playbackMode();

// Drops the current output (closing its device); sounds then run on the silent output.
void resetOutput();

}  // namespace rt::audio
