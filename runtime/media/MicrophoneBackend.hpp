#pragma once
#include <memory>
#include <string>
#include <vector>

namespace rt {
struct EmulatedDevice;
}

namespace rt::mic {

// Where a microphone's sound comes from: mono float samples at 44,100 Hz, in time order.
class Source {
 public:
  virtual ~Source() = default;
  // Listening begins or ends; nothing heard in between is kept.
  virtual void setActive(bool on) = 0;
  // Appends what has arrived since the last call.
  virtual void read(std::vector<float>& out) = 0;
};

// The device's microphone as the platform offers it.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual bool supported() = 0;
  // Null where it cannot be had now; `why` says why, for the log.
  virtual std::unique_ptr<Source> open(std::string* why) = 0;
  // How often the microphone takes what its source has, in milliseconds.
  virtual double periodMs() const = 0;
};

// The sound card's capture device (SDL).
std::shared_ptr<Backend> captureDevice();

// The emulated device's microphone: its fixture WAV, from the start each time listening begins, one
// block per block period on the loop's clock, and nothing once the fixture has run out. It reads the
// fixture's path when a microphone is made, so a host may change it between takes.
class FixtureMicrophone : public Backend {
 public:
  static constexpr int kBlock = 2048;
  explicit FixtureMicrophone(std::shared_ptr<const EmulatedDevice> device);
  bool supported() override;
  std::unique_ptr<Source> open(std::string* why) override;
  double periodMs() const override;

 private:
  std::shared_ptr<const EmulatedDevice> _device;
};

// The back-end in use: the one a host set, else a device with no microphone.
Backend& backend();
void setBackend(std::shared_ptr<Backend> backend);

}  // namespace rt::mic
