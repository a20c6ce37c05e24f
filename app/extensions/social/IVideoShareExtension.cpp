#include "app/extensions/social/IVideoShareExtension.hpp"

#include "app/extensions/social/device/KorvelVideoShareExtension.hpp"
#include "app/extensions/social/stub/KorvelVideoShareExtension.hpp"
#include "app/utils/PlatformCheckHelper.hpp"

std::unique_ptr<IVideoShareExtension> IVideoShareExtension::make(const PlatformCheckHelper& platform) {
  if (platform.isIOS()) return std::make_unique<device::KorvelVideoShareExtension>();
  return std::make_unique<stub::KorvelVideoShareExtension>();
}
