#pragma once
#include <string>
#include <vector>

namespace rt {

// The device the app runs on: the real one on a phone, an emulated one under the hosts
// (profiles under hosts/profiles/). Fixtures feed the camera, gallery and microphone of emulated devices.
struct DeviceProfile {
  std::string name = "desktop";
  std::string platform = "DESKTOP";  // "IOS", "ANDROID" or "DESKTOP"
  std::string os = "Desktop (simulator)";  // the operating-system text; a desktop run names no device
  int screenWidth = 697;             // pixels, portrait
  int screenHeight = 1239;
  double density = 96;  // pixels per inch
  std::string model;    // product model ("SM-G930", "iPhone14,2", ...)
  std::string manufacturer;
  std::string cameraFixture;      // JPEG file the camera answers with
  std::string galleryFixture;     // JPEG file the photo library answers with
  std::string microphoneFixture;  // WAV file the microphone plays
  std::string dataDir;            // the app's private storage folder; empty: the platform's default
  // Emulated devices only (a desktop asks the desktop itself):
  std::vector<std::string> installedApps;     // the link schemes that installed apps handle ("fb")
  std::vector<std::string> nativeExtensions;  // extension ids with a native side
  double shareHandOverMs = 0;                 // when the app is back from a share app; 0: never
  std::string galleryAnswer = "saved";        // how the gallery answers a save: "saved", "error", "never"
};

const DeviceProfile& device();
void setDevice(const DeviceProfile& profile);
// Reads a profile from JSON text; throws std::runtime_error naming the field that is wrong.
DeviceProfile parseDeviceProfile(const std::string& jsonText, const std::string& sourceName);

}  // namespace rt
