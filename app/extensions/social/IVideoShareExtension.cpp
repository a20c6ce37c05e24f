/*
 * Picks the video sharing class at run time, the device one on iOS and the stub elsewhere; the
 * caller owns the result.
 */
#include "extensions/social/IVideoShareExtension.hpp"

#include "extensions/social/device/KorvelVideoShareExtension.hpp"
#include "extensions/social/stub/KorvelVideoShareExtension.hpp"
#include "utils/PlatformCheckHelper.hpp"

std::unique_ptr<IVideoShareExtension> IVideoShareExtension::make() {
  if (PlatformCheckHelper::isIOS()) return std::make_unique<device::KorvelVideoShareExtension>();
  return std::make_unique<stub::KorvelVideoShareExtension>();
}
