/*
 * Picks the share extension's build at run time; both are compiled in, and the caller owns the one
 * returned.
 */
#include "app/extensions/social/IVideoShareExtension.hpp"

#include "app/extensions/social/device/KorvelVideoShareExtension.hpp"
#include "app/extensions/social/stub/KorvelVideoShareExtension.hpp"

std::unique_ptr<IVideoShareExtension> IVideoShareExtension::make(bool onIOS) {
  if (onIOS) return std::make_unique<device::KorvelVideoShareExtension>();
  return std::make_unique<stub::KorvelVideoShareExtension>();
}
