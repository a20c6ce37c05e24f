#pragma once
#include "runtime/display/Node.hpp"

// Which platform the app runs on, decided once at start-up from the system text.
class PlatformCheckHelper {
 public:
  explicit PlatformCheckHelper(const rt::Node& container);
  // The long side of the screen is shorter than 5 inches.
  static bool isPhoneDevice(const rt::Node& container);

  bool isIOS() const { return _isIOS; }
  bool isIPad() const { return _isIPad; }
  bool isAndroid() const { return _isAndroid; }
  bool isPhone() const { return _isPhone; }
  bool isSimulator() const { return _isSimulator; }

 private:
  bool _isIOS = false, _isIPad = false, _isAndroid = false, _isPhone = false, _isSimulator = false;
};
