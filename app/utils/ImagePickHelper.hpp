#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "runtime/core/Events.hpp"
#include "runtime/core/Image.hpp"
#include "runtime/photo/ImageDecoder.hpp"
#include "runtime/photo/MediaSource.hpp"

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

  // Without a failure callback a failure ends as a cancel.
  static void takePhoto(SuccessCallback successCallback, CancelCallback cancelCallback, FailureCallback failureCallback = nullptr);
  static void pickImage(SuccessCallback successCallback, CancelCallback cancelCallback, FailureCallback failureCallback = nullptr);
  // Drops a pending request without calling back (the app is closing).
  static void reset();

  // A W x H picture turned a quarter clockwise: H x W, the top edge becomes the right edge.
  static rt::ImagePtr rotateClockwise(const rt::Image& picture);

 private:
  static void begin(SuccessCallback successCallback, CancelCallback cancelCallback, FailureCallback failureCallback,
                    bool isCameraImage);
  static void fail(Failure failure);
  static void watch(const std::shared_ptr<rt::MediaSource>& source, const char* pickedEvent);
  static void onExtensionResult(std::uint64_t request, const rt::photo::PickerResult& result);
  static void onMediaResult(const rt::MediaPromise& media);
  static void onMediaError(const std::string& why);
  static void onSourceError(const std::string& why);
  static void succeed(rt::ImagePtr picture);
  static void cancel();

  static inline SuccessCallback _successCallback;
  static inline CancelCallback _cancelCallback;
  static inline FailureCallback _failureCallback;
  static inline bool _isCameraImage = false;
  // The pending request's number: an answer meant for an overwritten request is dropped.
  static inline std::uint64_t _request = 0;
  static inline std::shared_ptr<rt::MediaSource> _source;
  static inline std::unique_ptr<rt::ImageDecoder> _decoder;
  static inline rt::Listeners _listeners;
};
