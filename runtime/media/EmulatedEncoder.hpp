#pragma once
#include <memory>

#include "runtime/core/EmulatedDevice.hpp"
#include "runtime/media/VideoEncoder.hpp"

namespace rt {

// An emulated phone's encoder: ready the emulator's load time after a load, read at each load.
class EmulatedEncoder : public EncoderBackend {
 public:
  explicit EmulatedEncoder(std::shared_ptr<const EmulatedDevice> device) : _device(std::move(device)) {}
  double loadMs() override { return _device->encoderLoadMs; }

 private:
  std::shared_ptr<const EmulatedDevice> _device;
};

}  // namespace rt
