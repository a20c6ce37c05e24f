/*
 * Holds the one device profile of the process and reads profiles from JSON. Parsing only returns a
 * profile; it becomes the current one when it is passed to setDevice.
 */
#include "runtime/core/Device.hpp"

#include <stdexcept>
#include <tuple>

#include "runtime/core/ProfileFields.hpp"

namespace rt {
namespace {
DeviceProfile& current() {
  // Built on first use, so device() answers with the desktop defaults until a host sets a profile.
  static DeviceProfile p;
  return p;
}
}  // namespace

const DeviceProfile& device() { return current(); }
// Assigns into the same object, so references obtained from device() earlier show the new values.
void setDevice(const DeviceProfile& profile) { current() = profile; }

DeviceProfile parseDeviceProfile(const std::string& jsonText, const std::string& sourceName) {
  ProfileFields fields(jsonText, sourceName);
  const nlohmann::json& j = fields.json();
  DeviceProfile p;
  auto text = [&](const char* key, std::string& out) { fields.text(key, out); };
  auto number = [&](const char* key, auto& out) { fields.positive(key, out); };
  text("name", p.name);
  text("platform", p.platform);
  text("os", p.os);
  number("screenWidth", p.screenWidth);
  number("screenHeight", p.screenHeight);
  number("density", p.density);
  if (j.contains("safeAreaInsets")) {
    const nlohmann::json& insets = j["safeAreaInsets"];
    std::string where = sourceName + ": \"safeAreaInsets\"";
    if (!insets.is_object()) throw std::runtime_error(where + " must be an object");
    // Each inset is measured against the side it cuts into, so the screen size must be read first.
    // With the default 697 x 1239, integer division allows 309 pixels at the top or bottom and 174
    // at the left or right.
    for (auto [key, out, side] : {std::tuple{"top", &p.safeAreaInsets.top, p.screenHeight},
                                  std::tuple{"right", &p.safeAreaInsets.right, p.screenWidth},
                                  std::tuple{"bottom", &p.safeAreaInsets.bottom, p.screenHeight},
                                  std::tuple{"left", &p.safeAreaInsets.left, p.screenWidth}}) {
      if (!insets.contains(key)) continue;
      // Two opposite insets together must leave most of the screen.
      if (!insets[key].is_number_integer() || insets[key].get<long long>() < 0 || insets[key].get<long long>() > side / 4)
        throw std::runtime_error(where + " \"" + key + "\" must be whole pixels, at most a quarter of the screen");
      *out = insets[key].get<int>();
    }
  }
  text("model", p.model);
  text("manufacturer", p.manufacturer);
  text("dataDir", p.dataDir);
  // The comparison is exact, case included: "ios" is refused.
  if (p.platform != "IOS" && p.platform != "ANDROID" && p.platform != "DESKTOP")
    throw std::runtime_error(sourceName + ": \"platform\" must be IOS, ANDROID or DESKTOP");
  return p;
}

}  // namespace rt
