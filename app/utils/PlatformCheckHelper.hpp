#pragma once
#include "runtime/display/Node.hpp"

// Which platform the app runs on, decided once at start-up from the system text.
class PlatformCheckHelper {
 public:
  static void checkPlatform(const rt::Node& container);
  // The long side of the screen is shorter than 5 inches.
  static bool isPhoneDevice(const rt::Node& container);

  static bool isIOS() { return _isIOS; }
  static bool isIPad() { return _isIPad; }
  static bool isAndroid() { return _isAndroid; }
  static bool isPhone() { return _isPhone; }
  static bool isSimulator() { return _isSimulator; }

 private:
  static inline bool _isIOS = false, _isIPad = false, _isAndroid = false, _isPhone = false, _isSimulator = false;
};
