#pragma once
#include <string>

namespace rt {

// The edges of the upright screen that system bars and a camera cut-out cover, in pixels.
struct ScreenInsets {
  int top = 0;
  int right = 0;
  int bottom = 0;
  int left = 0;
  bool operator==(const ScreenInsets&) const = default;
};

// The device the app runs on: the real one on a phone, an emulated one under the hosts (profiles under
// hosts/profiles/). What the device is, never what an emulated one answers: that is EmulatedDevice's.
struct DeviceProfile {
  std::string name = "desktop";
  std::string platform = "DESKTOP";  // "IOS", "ANDROID" or "DESKTOP"
  std::string os = "Desktop (simulator)";  // the operating-system text; a desktop run names no device
  int screenWidth = 697;             // pixels, portrait
  int screenHeight = 1239;
  ScreenInsets safeAreaInsets;  // none on tablets and the desktop
  double density = 96;  // pixels per inch
  std::string model;    // product model ("SM-G930", "iPhone14,2", ...)
  std::string manufacturer;
  std::string dataDir;            // the app's private storage folder; empty: the platform's default
};

const DeviceProfile& device();
void setDevice(const DeviceProfile& profile);
// Reads a profile from JSON text; throws std::runtime_error naming the field that is wrong.
DeviceProfile parseDeviceProfile(const std::string& jsonText, const std::string& sourceName);

}  // namespace rt
