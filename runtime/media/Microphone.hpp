#pragma once
#include <memory>
#include <string>
#include <vector>

#include "runtime/core/Events.hpp"
#include "runtime/core/Loop.hpp"
#include "runtime/media/MicrophoneBackend.hpp"

namespace rt {

// The default microphone. While a "sampleData" listener is attached it dispatches rt::SampleEvent blocks
// of mono float samples at 44,100 Hz, in time order, from the host's microphone back-end (mic::backend():
// the SDL capture device on the desktop, the emulated device's fixture headless).
class Microphone : public EventDispatcher, public std::enable_shared_from_this<Microphone> {
 public:
  static bool isSupported();
  // "granted": the desktop and the emulated devices ask the user nothing.
  static std::string permissionStatus();
  // null where no microphone can be had (none, no capture device, or an unusable fixture; the reason is
  // logged).
  static std::shared_ptr<Microphone> getMicrophone();

  ~Microphone() override;

  // Answers later, on the loop, with a "permissionStatus" event whose code is the status.
  void requestPermission();

  int rate() const { return 44; }  // kHz
  // Only 44 kHz is offered; other rates are refused with a log line.
  void setRate(int kHz);
  // 0 to 100; 50 leaves the samples as they come.
  double gain() const { return _gain; }
  void setGain(double gain);
  // Below `level` (0 to 100) for `timeoutMs`, the microphone counts as silent and says so with an
  // "activity" event (code "silent"; "active" when sound returns). Samples keep coming either way.
  void setSilenceLevel(double level, int timeoutMs);
  bool isSilent() const { return _silent; }
  // Plays what the microphone hears through the output (where the output has a device).
  void setLoopBack(bool on) { _loopBack = on; }

 private:
  explicit Microphone(std::unique_ptr<mic::Source> source);
  void tick();
  void deliver(std::vector<float>& block);

  std::unique_ptr<mic::Source> _source;
  Timer _pump;
  bool _listening = false;
  double _gain = 50;
  double _silenceLevel = 10;
  int _silenceTimeoutMs = 2000;
  double _quietMs = 0;
  bool _silent = false;
  bool _loopBack = false;
  Timer _permissionReply;
};

}  // namespace rt
