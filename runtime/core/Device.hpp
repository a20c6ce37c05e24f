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

// The edges of the upright screen that system bars and a camera cut-out cover, in pixels.
struct ScreenInsets {
  int top = 0;
  int right = 0;
  int bottom = 0;
  int left = 0;
  bool operator==(const ScreenInsets&) const = default;
};

// The device the app runs on: the real one on a phone, an emulated one under the hosts
// (profiles under hosts/profiles/). Fixtures feed the camera and gallery of emulated devices; what
// the other emulated services answer is EmulatedDevice's.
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
  std::string cameraFixture;      // JPEG file the camera answers with
  std::string galleryFixture;     // JPEG file the photo library answers with
  MediaSourceProfile cameraService;
  MediaSourceProfile photoLibrary;
  ImagePickerProfile imagePicker;
  std::string dataDir;            // the app's private storage folder; empty: the platform's default
};

const DeviceProfile& device();
void setDevice(const DeviceProfile& profile);
// Reads a profile from JSON text; throws std::runtime_error naming the field that is wrong.
DeviceProfile parseDeviceProfile(const std::string& jsonText, const std::string& sourceName);

}  // namespace rt
