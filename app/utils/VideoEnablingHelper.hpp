#pragma once
#include "app/utils/AndroidDeviceHelper.hpp"
#include "app/utils/PlatformCheckHelper.hpp"

// Which capture path films the final animation: real time, or frame by frame.
class VideoEnablingHelper {
 public:
  static bool isVideoRealtimeEnabled(const PlatformCheckHelper& platform, const AndroidDeviceHelper& android) {
    return platform.isIOS() || (platform.isAndroid() && android.isVideoRealtimeEnabled());
  }
};
