#pragma once
#include <memory>
#include <string>

#include "runtime/core/Events.hpp"
#include "runtime/photo/MediaPromise.hpp"
#include "runtime/photo/PhotoBackend.hpp"

namespace rt {

// The runtime's camera service and photo library. Events, later and on the loop:
// "permissionStatus" (code: the new status) after requestPermission; after launch / browse, one of
// "complete" (camera) or "select" (library) as a MediaEvent, "cancel", or "error" (code: why).
class MediaSource : public EventDispatcher, public std::enable_shared_from_this<MediaSource> {
 public:
  void requestPermission();

 protected:
  explicit MediaSource(photo::Source source) : _source(source) {}
  void open();

 private:
  photo::Source _source;
};

class CameraUI : public MediaSource {
 public:
  static bool isSupported() { return photo::backend().supported(photo::Source::Camera); }
  static std::string permissionStatus() { return photo::backend().permissionStatus(photo::Source::Camera); }
  static std::shared_ptr<CameraUI> create() { return std::shared_ptr<CameraUI>(new CameraUI); }
  // Only "image" is offered.
  void launch(const std::string& mediaType);

 private:
  CameraUI() : MediaSource(photo::Source::Camera) {}
};

class CameraRoll : public MediaSource {
 public:
  static bool supportsBrowseForImage() { return photo::backend().supported(photo::Source::Library); }
  static std::string permissionStatus() { return photo::backend().permissionStatus(photo::Source::Library); }
  static std::shared_ptr<CameraRoll> create() { return std::shared_ptr<CameraRoll>(new CameraRoll); }
  void browseForImage() { open(); }

 private:
  CameraRoll() : MediaSource(photo::Source::Library) {}
};

// The image-picker extension: a camera and a gallery picker that answer with JPEG bytes.
struct ImagePicker {
  using Handler = std::function<void(const photo::PickerResult&)>;
  static bool isCameraAvailable() { return photo::backend().pickerAvailable(photo::Source::Camera); }
  static bool isGalleryAvailable() { return photo::backend().pickerAvailable(photo::Source::Library); }
  static void showCamera(Handler handler) { photo::backend().showPicker(photo::Source::Camera, std::move(handler)); }
  static void showGallery(Handler handler) { photo::backend().showPicker(photo::Source::Library, std::move(handler)); }
};

}  // namespace rt
