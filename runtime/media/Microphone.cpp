/*
 * Turns sound from a capture device or a WAV fixture into events on the loop. A back-end opens a
 * source; the Microphone that takes it runs a repeating timer, whose tick() switches the source on
 * or off as "sampleData" listeners come and go, reads what has arrived and hands it to deliver()
 * for gain, silence detection and dispatch. The SDL callback fills its queue on SDL's audio
 * thread, so a mutex guards that queue. A back-end set after a microphone was made does not change
 * that microphone's source.
 */
#include "runtime/media/Microphone.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>

#include "runtime/core/EmulatedDevice.hpp"
#include "runtime/core/Files.hpp"
#include "runtime/core/Log.hpp"
#include "runtime/media/AudioOutput.hpp"
#include "runtime/media/SdlDevice.hpp"
#include "runtime/media/Sound.hpp"
#include "runtime/media/WavReader.hpp"

namespace rt::mic {
namespace {

class FixtureSource : public Source {
 public:
  explicit FixtureSource(std::vector<float> samples) : _samples(std::move(samples)) {}
  void setActive(bool on) override {
    // Rewinds at the start of a take; stopping leaves the position alone, since the next start
    // resets it.
    if (on) _pos = 0;
  }
  void read(std::vector<float>& out) override {
    // The last block may be short and later ones are empty: 5000 samples come as 2048, 2048, 904,
    // then nothing.
    std::size_t n = std::min<std::size_t>(FixtureMicrophone::kBlock, _samples.size() - _pos);
    out.insert(out.end(), _samples.begin() + static_cast<std::ptrdiff_t>(_pos),
               _samples.begin() + static_cast<std::ptrdiff_t>(_pos + n));
    _pos += n;
  }

 private:
  std::vector<float> _samples;
  std::size_t _pos = 0;
};

class SdlCaptureSource : public Source {
 public:
  // The device runs from the start and its sound is kept only while listened to: a capture stream
  // can take seconds to deliver its first samples (PulseAudio, Bluetooth headsets), which a device
  // started at the take would cut from it.
  static std::unique_ptr<SdlCaptureSource> open(std::string* why) {
    auto src = std::unique_ptr<SdlCaptureSource>(new SdlCaptureSource);
    // The callback gets the bare pointer, so the object has to exist before the device does and
    // stay at this address until the device is closed.
    src->_device = audio::openSdlDevice(true, 1, &SdlCaptureSource::callback, src.get(), why);
    if (src->_device == 0) return nullptr;
    // SDL opens devices paused; without this the callback would not run.
    SDL_PauseAudioDevice(src->_device, 0);
    return src;
  }
  // The destructor body runs before the members are destroyed, so the device is closed while the
  // mutex and queue its callback uses still exist.
  ~SdlCaptureSource() override { audio::closeSdlDevice(_device); }
  void setActive(bool on) override {
    std::lock_guard lock(_mutex);
    _keeping = on;
    // Cleared both ways: a new take starts without old sound, and what was not yet read when
    // listening ends is dropped.
    _pending.clear();
  }
  void read(std::vector<float>& out) override {
    std::lock_guard lock(_mutex);
    out.insert(out.end(), _pending.begin(), _pending.end());
    _pending.clear();
  }

 private:
  SdlCaptureSource() = default;
  // Runs on SDL's audio thread, so it touches _keeping and _pending under the lock and leaves
  // events to the loop's side.
  static void callback(void* self, Uint8* stream, int len) {
    auto* s = static_cast<SdlCaptureSource*>(self);
    const auto* f = reinterpret_cast<const float*>(stream);
    std::lock_guard lock(s->_mutex);
    if (!s->_keeping) return;
    // Two seconds at most: a loop that stopped reading loses the oldest sound, not memory.
    std::size_t n = static_cast<std::size_t>(len) / sizeof(float);
    s->_pending.insert(s->_pending.end(), f, f + n);
    while (s->_pending.size() > 2 * static_cast<std::size_t>(kSampleRate)) s->_pending.pop_front();
  }

  SDL_AudioDeviceID _device = 0;
  std::mutex _mutex;
  bool _keeping = false;
  std::deque<float> _pending;
};

class CaptureDevice : public Backend {
 public:
  bool supported() override { return true; }
  std::unique_ptr<Source> open(std::string* why) override { return SdlCaptureSource::open(why); }
  double periodMs() const override { return 20; }
};

class NoMicrophone : public Backend {
 public:
  bool supported() override { return false; }
  std::unique_ptr<Source> open(std::string* why) override {
    *why = "the device has none";
    return nullptr;
  }
  double periodMs() const override { return 20; }
};

// The slot is a function-local static, so it is ready at first use whatever the order in which
// other statics are initialised.
std::shared_ptr<Backend>& current() {
  static std::shared_ptr<Backend> b;
  return b;
}

}  // namespace

std::shared_ptr<Backend> captureDevice() { return std::make_shared<CaptureDevice>(); }

FixtureMicrophone::FixtureMicrophone(std::shared_ptr<const EmulatedDevice> device) : _device(std::move(device)) {}

// Tells whether a fixture is named, not whether it can be read; open() can still fail after this
// returns true.
bool FixtureMicrophone::supported() { return !_device->microphoneFixture.empty(); }

std::unique_ptr<Source> FixtureMicrophone::open(std::string* why) {
  const std::string& path = _device->microphoneFixture;
  if (path.empty()) {
    *why = "the device has no microphone fixture";
    return nullptr;
  }
  auto bytes = files::readFile(path);
  if (!bytes) {
    *why = "cannot read " + path;
    return nullptr;
  }
  auto samples = media::readMonoWav(*bytes, why);
  if (!samples) {
    *why = path + ": " + *why;
    return nullptr;
  }
  return std::make_unique<FixtureSource>(std::move(*samples));
}

// The time one block lasts, 2048 samples at 44,100 Hz or about 46.4 ms, so a fixture plays at the
// pace of real sound.
double FixtureMicrophone::periodMs() const { return kBlock * 1000.0 / kSampleRate; }

Backend& backend() {
  if (!current()) current() = std::make_shared<NoMicrophone>();
  return *current();
}

// Setting null brings back the device without a microphone, which backend() makes on its next
// call.
void setBackend(std::shared_ptr<Backend> backend) { current() = std::move(backend); }

}  // namespace rt::mic

namespace rt {
namespace {
// Weak, so the slot lets callers share a living microphone without keeping it alive; once the last
// holder lets go, the next getMicrophone() opens a new source.
std::weak_ptr<Microphone>& shared() {
  static std::weak_ptr<Microphone> m;
  return m;
}
}  // namespace

bool Microphone::isSupported() { return mic::backend().supported(); }

std::string Microphone::permissionStatus() { return "granted"; }

std::shared_ptr<Microphone> Microphone::getMicrophone() {
  if (auto existing = shared().lock()) return existing;
  std::string why;
  std::unique_ptr<mic::Source> source = mic::backend().open(&why);
  if (!source) {
    rt::log("No microphone:", why);
    return nullptr;
  }
  auto m = std::shared_ptr<Microphone>(new Microphone(std::move(source)));
  // The timer belongs to the microphone, so a strong pointer in its callback would be a cycle that
  // keeps both alive. The lock in the callback holds the microphone for the length of a tick, even
  // if a listener drops the last other reference.
  std::weak_ptr<Microphone> weak = m;
  m->_pump.start(mic::backend().periodMs(), true, [weak] {
    if (auto self = weak.lock()) self->tick();
  });
  shared() = m;
  return m;
}

Microphone::Microphone(std::unique_ptr<mic::Source> source) : _source(std::move(source)) {}

Microphone::~Microphone() = default;

void Microphone::requestPermission() {
  std::weak_ptr<Microphone> weak = weak_from_this();
  _permissionReply.start(0, false, [weak] {
    if (auto self = weak.lock()) {
      Event e("permissionStatus");
      e.code = permissionStatus();
      self->dispatch(e);
    }
  });
}

void Microphone::setRate(int kHz) {
  if (kHz != 44) rt::log("Microphone: rate", kHz, "kHz refused; it records at 44 kHz");
}

void Microphone::setGain(double gain) { _gain = std::clamp(gain, 0.0, 100.0); }

void Microphone::setSilenceLevel(double level, int timeoutMs) {
  _silenceLevel = std::clamp(level, 0.0, 100.0);
  _silenceTimeoutMs = std::max(timeoutMs, 0);
}

// Listeners are polled, not announced, so a take begins at the first tick after one is attached,
// up to a period later.
void Microphone::tick() {
  bool wanted = hasListener("sampleData");
  if (wanted != _listening) {
    _listening = wanted;
    _source->setActive(wanted);
    // Quiet counted in an earlier take must not bring this one closer to the timeout.
    _quietMs = 0;
  }
  if (!_listening) return;
  std::vector<float> block;
  _source->read(block);
  if (!block.empty()) deliver(block);
}

void Microphone::deliver(std::vector<float>& block) {
  if (_gain != 50) {
    // 0 mutes, 50 is a factor of 1 and 100 doubles; a sample of 0.7 at gain 100 becomes 1.4 and is
    // held to 1.
    float f = static_cast<float>(_gain / 50);
    for (float& s : block) s = std::clamp(s * f, -1.0f, 1.0f);
  }
  float peak = 0;
  for (float s : block) peak = std::max(peak, std::fabs(s));
  const double activity = std::min(100.0, peak * 100.0);
  // Time is counted in samples, not by the clock. With the default level 10 and 2000 ms, blocks of
  // 2048 samples peaking under 0.1 turn the state silent at the 44th (about 2043 ms); one louder
  // block starts the count again.
  _quietMs = activity < _silenceLevel ? _quietMs + block.size() * 1000.0 / kSampleRate : 0;
  // The second test matters when the timeout is 0: a loud block has _quietMs 0, which already
  // meets the first test.
  bool silent = _quietMs >= _silenceTimeoutMs && activity < _silenceLevel;
  if (silent != _silent) {
    _silent = silent;
    Event e("activity");
    e.code = silent ? "silent" : "active";
    dispatch(e);
  }
  // Comes after the gain, so the loop-back plays the same samples the listeners get.
  if (_loopBack) audio::output()->playLive(block, 1.0f);
  SampleEvent e("sampleData", block, 1);
  dispatch(e);
}

}  // namespace rt
