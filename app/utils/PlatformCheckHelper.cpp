/*
 * Sorts the device by its system text into iOS, Android or neither. Phone or not is read from the
 * text on iOS, but from the screen's size on Android.
 */
#include "app/utils/PlatformCheckHelper.hpp"

#include <algorithm>

#include "runtime/core/Device.hpp"
#include "runtime/display/Stage.hpp"

PlatformCheckHelper::PlatformCheckHelper(const rt::Node& container) {
  const std::string& os = rt::device().os;
  if (os.find("iPhone") != std::string::npos) {
    _isIOS = true;
    _isIPad = os.find("iPad") != std::string::npos;
    _isPhone = !_isIPad;
  } else if (os.find("ARM") != std::string::npos || os.find("Linux") != std::string::npos) {
    _isAndroid = true;
    _isPhone = isPhoneDevice(container);
  } else {
    _isSimulator = true;
  }
}

bool PlatformCheckHelper::isPhoneDevice(const rt::Node& container) {
  const rt::Stage* stage = container.stage();
  double longSide = stage ? std::max(stage->fullScreenWidth(), stage->fullScreenHeight())
                          : std::max(rt::device().screenWidth, rt::device().screenHeight);
  // 1280 pixels at a density of 320 give 4, a phone; 1920 at 200 give 9.6, not one.
  return longSide / rt::device().density < 5;
}
