#pragma once
#include <string>
#include <vector>

namespace rt {

// An emulated camera service or photo library: whether it exists, its permission and what it answers.
struct MediaSourceProfile {
  bool supported = true;
  std::string permission = "granted";     // the status before any request
  std::string requestAnswer = "granted";  // what a permission request turns it into
  std::string answer = "photo";           // "photo" (the fixture), "cancel", "failure", "undecodable"
  double delayMs = 400;                   // from launch to the answer
};

// An emulated image-picker extension: which of its two pickers it offers and what they answer.
struct ImagePickerProfile {
  bool camera = false;
  bool gallery = false;
  // "jpeg" (status, picture and the fixture's bytes), "status" (a status only), "picture" (status and
  // picture, no bytes), "cancel", "undecodable" (bytes that are no picture)
  std::string answer = "jpeg";
  double delayMs = 400;
};

// What an emulated device's services answer, apart from what the device is (DeviceProfile): the
// headless side's script, read from the same profile file. Back-ends that play it take it when a host
// makes them; the runtime itself never reads it.
struct EmulatedDevice {
  std::string cameraFixture;                  // JPEG file the camera answers with
  std::string galleryFixture;                 // JPEG file the photo library answers with
  MediaSourceProfile cameraService;
  MediaSourceProfile photoLibrary;
  ImagePickerProfile imagePicker;
  std::string microphoneFixture;              // WAV file the microphone plays
  std::vector<std::string> installedApps;     // the link schemes that installed apps handle ("fb")
  std::vector<std::string> nativeExtensions;  // extension ids with a native side
  double shareHandOverMs = 0;                 // when the app is back from a share app; 0: never
  std::string galleryAnswer = "saved";        // how the gallery answers a save: "saved", "error", "never"
  double encoderLoadMs = 0;                   // from an encoder load to "ready"
};

// Reads the emulator's part of a profile from its JSON text; throws std::runtime_error naming the
// field that is wrong. The device's own fields are left to parseDeviceProfile.
EmulatedDevice parseEmulatedDevice(const std::string& jsonText, const std::string& sourceName);

}  // namespace rt
