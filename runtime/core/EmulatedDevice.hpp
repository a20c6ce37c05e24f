#pragma once
#include <string>
#include <vector>

namespace rt {

// What an emulated device's services answer, apart from what the device is (DeviceProfile): the
// headless side's script, read from the same profile file. Back-ends that play it take it when a host
// makes them; the runtime itself never reads it.
struct EmulatedDevice {
  std::string microphoneFixture;              // WAV file the microphone plays
  std::vector<std::string> installedApps;     // the link schemes that installed apps handle ("fb")
  std::vector<std::string> nativeExtensions;  // extension ids with a native side
  double shareHandOverMs = 0;                 // when the app is back from a share app; 0: never
  std::string galleryAnswer = "saved";        // how the gallery answers a save: "saved", "error", "never"
};

// Reads the emulator's part of a profile from its JSON text; throws std::runtime_error naming the
// field that is wrong. The device's own fields are left to parseDeviceProfile.
EmulatedDevice parseEmulatedDevice(const std::string& jsonText, const std::string& sourceName);

}  // namespace rt
