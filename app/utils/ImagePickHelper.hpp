#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "runtime/core/Events.hpp"
#include "runtime/core/Image.hpp"
#include "runtime/photo/ImageDecoder.hpp"
#include "runtime/photo/MediaSource.hpp"
#include "app/utils/PlatformCheckHelper.hpp"

// A photo from a camera or the gallery: the image-picker extension where it is available, else the
// runtime's camera service and photo library. Exactly one callback per request, later and on the
// app's thread, except when there is no source at all: then the cancel comes inside the call.
class ImagePickHelper {
 public:
  using SuccessCallback = std::function<void(rt::ImagePtr picture)>;
  using CancelCallback = std::function<void()>;
  // Why no picture came, when it was not the user's choice: a file that is no photo we can open,
  // a photo cut short or damaged, no camera, a camera that gave no usable photo.
  enum class Failure { Unreadable, Damaged, NoCamera, CameraFailed };
  using FailureCallback = std::function<void(Failure)>;

  explicit ImagePickHelper(const PlatformCheckHelper& platform) : _isAndroid(platform.isAndroid()) {}
  // The sources and the decoder call back into this helper.
  ImagePickHelper(const ImagePickHelper&) = delete;
  ImagePickHelper& operator=(const ImagePickHelper&) = delete;

  // Without a failure callback a failure ends as a cancel. A request still pending when the helper
  // goes is dropped without calling back.
  void takePhoto(SuccessCallback successCallback, CancelCallback cancelCallback, FailureCallback failureCallback = nullptr);
  void pickImage(SuccessCallback successCallback, CancelCallback cancelCallback, FailureCallback failureCallback = nullptr);

 private:
  void begin(SuccessCallback successCallback, CancelCallback cancelCallback, FailureCallback failureCallback,
             bool isCameraImage);
  void reset();
  void fail(Failure failure);
  void watch(const std::shared_ptr<rt::MediaSource>& source, const char* pickedEvent);
  // The extension keeps its answer past this helper's life: the answer looks whether it is still here.
  rt::ImagePicker::Handler extensionAnswer();
  void onExtensionResult(std::uint64_t request, const rt::photo::PickerResult& result);
  void onMediaResult(const rt::MediaPromise& media);
  void onMediaError(const std::string& why);
  void onSourceError(const std::string& why);
  void succeed(rt::ImagePtr picture);
  void cancel();

  SuccessCallback _successCallback;
  CancelCallback _cancelCallback;
  FailureCallback _failureCallback;
  const bool _isAndroid;
  bool _isCameraImage = false;
  // The pending request's number: an answer meant for an overwritten request is dropped.
  std::uint64_t _request = 0;
  std::shared_ptr<rt::MediaSource> _source;
  std::unique_ptr<rt::ImageDecoder> _decoder;
  rt::Listeners _listeners;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
