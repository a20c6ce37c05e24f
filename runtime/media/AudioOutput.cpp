/*
 * Keeps the one output that sounds play through and implements its two kinds: an SDL device that
 * mixes in its callback, and a clock that only times when a channel ends. With SDL, start puts the
 * channel in a list shared with the audio thread, the callback adds its samples block by block,
 * and a channel that runs out has its completion posted back to a loop. The SDL device lock guards
 * that list and the live queue, while a separate mutex guards which output is current.
 */
#include "runtime/media/AudioOutput.hpp"

#include <SDL.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "runtime/core/Log.hpp"
#include "runtime/core/Loop.hpp"
#include "runtime/media/SdlDevice.hpp"
#include "runtime/media/Sound.hpp"

namespace rt::audio {
namespace {

std::mutex outputMutex;
bool speakerOn = false;
std::string mode = "media";
std::shared_ptr<Output>& current() {
  static std::shared_ptr<Output> out;
  return out;
}

// One SDL device; the callback mixes every playing channel. Ends are posted to the loop that started
// the channel, which the host keeps alive for as long as the output.
class SdlOutput : public Output {
 public:
  // The object is made first because the callback needs its address. SDL opens a device paused, so
  // no callback runs until the unpause, when _device is already set. On failure the half-made
  // object is destroyed with _device 0, which closeSdlDevice ignores.
  static std::shared_ptr<SdlOutput> open(std::string* why) {
    auto out = std::shared_ptr<SdlOutput>(new SdlOutput);
    out->_device = openSdlDevice(false, 2, &SdlOutput::callback, out.get(), why);
    if (out->_device == 0) return nullptr;
    SDL_PauseAudioDevice(out->_device, 0);
    return out;
  }

  // Closing waits for a running callback, and the members go only after this body, so the audio
  // thread never sees a destroyed list.
  ~SdlOutput() override { closeSdlDevice(_device); }

  std::string name() const override { return "sdl"; }
  bool desktopDevices() const override { return true; }

  void start(const std::shared_ptr<SoundChannel>& channel) override {
    SDL_LockAudioDevice(_device);
    // The push may move the whole list in memory while the callback walks it, hence the device
    // lock.
    _voices.push_back({channel, 0, &Loop::current()});
    SDL_UnlockAudioDevice(_device);
  }

  void stop(SoundChannel& channel) override {
    SDL_LockAudioDevice(_device);
    std::erase_if(_voices, [&](const Voice& v) { return v.channel.get() == &channel; });
    SDL_UnlockAudioDevice(_device);
  }

  void playLive(std::span<const float> mono, float volume) override {
    SDL_LockAudioDevice(_device);
    // A second at most, so a stalled device cannot grow the queue without end.
    if (_live.size() < static_cast<std::size_t>(kSampleRate)) {
      for (float s : mono) _live.push_back(s * volume);
    }
    SDL_UnlockAudioDevice(_device);
  }

 private:
  struct Voice {
    std::shared_ptr<SoundChannel> channel;
    std::size_t frame;
    Loop* loop;
  };

  SdlOutput() = default;

  static void callback(void* self, Uint8* stream, int len) {
    // SDL counts in bytes: a stereo float frame takes 8, so 8192 bytes are 1024 frames.
    static_cast<SdlOutput*>(self)->mix(reinterpret_cast<float*>(stream), static_cast<std::size_t>(len) / (2 * sizeof(float)));
  }

  void mix(float* out, std::size_t frames) {
    std::fill(out, out + frames * 2, 0.0f);
    for (auto& v : _voices) {
      const Sound& s = *v.channel->sound();
      float vol = v.channel->volume();
      // v.frame never passes the sound's length, so the subtraction cannot wrap. With blocks of
      // 1024, a sound of 2500 frames gives 1024, 1024 and 452, and the rest of the third block
      // keeps its zeros.
      std::size_t n = std::min(frames, s.frames() - v.frame);
      for (std::size_t i = 0; i < n; ++i) {
        out[2 * i] += s.left(v.frame + i) * vol;
        out[2 * i + 1] += s.right(v.frame + i) * vol;
      }
      v.frame += n;
    }
    for (std::size_t i = 0; i < frames && !_live.empty(); ++i) {
      out[2 * i] += _live.front();
      out[2 * i + 1] += _live.front();
      _live.pop_front();
    }
    // Clamped only once everything is summed: two voices at 0.7 make 1.4, which goes out as 1.
    for (std::size_t i = 0; i < frames * 2; ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);
    // The stable order means channels that end in the same block complete in the order they were
    // started.
    auto done = std::stable_partition(_voices.begin(), _voices.end(),
                                      [](const Voice& v) { return v.frame < v.channel->sound()->frames(); });
    for (auto it = done; it != _voices.end(); ++it) {
      // The posted function holds its own reference, so the channel outlives the erase below.
      it->loop->post([ch = it->channel] { ch->completeOnLoop(); });
    }
    _voices.erase(done, _voices.end());
  }

  SDL_AudioDeviceID _device = 0;
  std::vector<Voice> _voices;
  std::deque<float> _live;
};

std::shared_ptr<Output> set(std::shared_ptr<Output> out) {
  std::shared_ptr<Output> old;
  {
    std::lock_guard lock(outputMutex);
    old = std::exchange(current(), out);
  }
  return out;  // the old output closes here, outside the lock
}

}  // namespace

SDL_AudioDeviceID openSdlDevice(bool capture, int channels, SDL_AudioCallback callback, void* userdata, std::string* why) {
  // SDL counts these initialisations, so each success needs one quit, here on failure or in
  // closeSdlDevice. Playback and capture can then be open together.
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    *why = SDL_GetError();
    return 0;
  }
  SDL_AudioSpec want{};
  want.freq = kSampleRate;
  want.format = AUDIO_F32SYS;
  want.channels = static_cast<Uint8>(channels);
  want.samples = 1024;
  want.callback = callback;
  want.userdata = userdata;
  SDL_AudioSpec have{};
  // The final 0 allows no deviation from the wanted format: SDL converts where the hardware
  // differs, so callbacks can rely on float samples at kSampleRate.
  SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, capture ? 1 : 0, &want, &have, 0);
  if (device == 0) {
    *why = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  return device;
}

void closeSdlDevice(SDL_AudioDeviceID device) {
  if (device == 0) return;
  SDL_CloseAudioDevice(device);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void ClockOutput::start(const std::shared_ptr<SoundChannel>& channel) {
  // The loop's timer table holds the channel until its end, so a dropped handle still completes.
  channel->_endTimer.start(channel->sound()->lengthMs(), false, [channel] { channel->completeOnLoop(); });
}

void ClockOutput::stop(SoundChannel& channel) { channel._endTimer.stop(); }

std::shared_ptr<Output> output() {
  std::lock_guard lock(outputMutex);
  // Made under the lock, so two first callers share one output.
  if (!current()) current() = std::make_shared<ClockOutput>(false);
  return current();
}

std::shared_ptr<Output> useSdlOutput() {
  std::string why;
  // The new device is opened before set lets go of the old output.
  if (auto sdl = SdlOutput::open(&why)) return set(sdl);
  rt::log("No audio device (" + why + "); sounds play silently on the clock.");
  return set(std::make_shared<ClockOutput>(false));
}

std::shared_ptr<Output> useHeadlessOutput() { return set(std::make_shared<ClockOutput>(true)); }

void resetOutput() { set(nullptr); }

void setSpeakerForVoice(bool on) { speakerOn = on; }
bool speakerForVoice() { return speakerOn; }
void setPlaybackMode(const std::string& m) { mode = m; }
std::string playbackMode() { return mode; }

}  // namespace rt::audio
