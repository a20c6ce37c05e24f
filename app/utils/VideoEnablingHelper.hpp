#pragma once
#include "utils/AndroidDeviceHelper.hpp"
#include "utils/PlatformCheckHelper.hpp"

// Which capture path films the final animation: real time, or frame by frame.
class VideoEnablingHelper {
 public:
  static bool isVideoRealtimeEnabled() {
    return PlatformCheckHelper::isIOS() ||
           (PlatformCheckHelper::isAndroid() && AndroidDeviceHelper::isVideoRealtimeEnabled());
  }
};
