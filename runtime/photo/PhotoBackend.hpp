#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/core/Image.hpp"
#include "runtime/photo/MediaPromise.hpp"

namespace rt::photo {

enum class Source { Camera, Library };

// What a camera or a library answers: a picture's file, the user's cancel, or a failure.
struct Answer {
  enum class Kind { Picked, Cancelled, Failed };
  Kind kind = Kind::Failed;
  MediaPromise media;
  std::string why;  // for a failure: what went wrong, for the log
};

// What an image-picker extension's result handler gets.
struct PickerResult {
  std::string status;
  ImagePtr picture;
  std::optional<std::vector<std::uint8_t>> jpeg;
};

// The device's cameras and photo library as the platform offers them. Every answer comes later, on
// the loop, exactly once per request; a backend dropped before then answers nothing.
class Backend {
 public:
  virtual ~Backend() = default;
  // The runtime's camera service and photo library.
  virtual bool supported(Source source) = 0;
  virtual std::string permissionStatus(Source source) = 0;
  virtual void requestPermission(Source source, std::function<void(const std::string& status)> answer) = 0;
  virtual void open(Source source, std::function<void(Answer)> answer) = 0;
  // The image-picker extension.
  virtual bool pickerAvailable(Source source) = 0;
  virtual void showPicker(Source source, std::function<void(PickerResult)> answer) = 0;
  // A file dropped onto the app's window.
  virtual void fileDropped(const std::filesystem::path&) {}
};

// The backend in use: the one a host set, else an emulated device's with no fixtures.
Backend& backend();
// Null goes back to that.
void setBackend(std::shared_ptr<Backend> backend);

}  // namespace rt::photo
