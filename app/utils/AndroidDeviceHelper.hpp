#pragma once
#include <memory>

#include "runtime/core/DeviceProperties.hpp"

// The model gate for Android: two Samsung 7 models film frame by frame.
class AndroidDeviceHelper {
 public:
  static constexpr const char* SAMSUNG_7 = "SM-G930";
  static constexpr const char* SAMSUNG_7_VERIZON = "SM-G930V";

  void checkDevice();
  // Asked each time: a model not read yet matches neither code.
  bool isVideoRealtimeEnabled() const;

 private:
  std::shared_ptr<rt::DeviceProperties> _reader;
};
