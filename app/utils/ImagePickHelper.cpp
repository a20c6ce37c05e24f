/*
 * Asks a camera or gallery for a picture, decodes the answer and ends the request through succeed,
 * cancel or fail. takePhoto and pickImage both start with begin, then prefer the extension and
 * fall back to a runtime source followed by watch. Extension answers arrive in onExtensionResult
 * and runtime ones in onMediaResult; each hands its data to a decoder. The callbacks, source,
 * decoder and listeners belong to the current request, and reset clears them together before the
 * caller hears the result.
 */
#include "app/utils/ImagePickHelper.hpp"

#include <stdexcept>

#include "runtime/core/Log.hpp"

void ImagePickHelper::begin(SuccessCallback successCallback, CancelCallback cancelCallback, FailureCallback failureCallback,
                            bool isCameraImage) {
  // A new request silently replaces a pending one: the old callbacks are dropped without being
  // called.
  reset();
  ++_request;
  _successCallback = std::move(successCallback);
  _cancelCallback = std::move(cancelCallback);
  _failureCallback = std::move(failureCallback);
  _isCameraImage = isCameraImage;
}

// Leaves the request number alone; only begin moves it on, so numbers are not reused between
// requests.
void ImagePickHelper::reset() {
  _listeners.clear();
  _source.reset();
  _decoder.reset();
  _successCallback = nullptr;
  _cancelCallback = nullptr;
  _failureCallback = nullptr;
}

void ImagePickHelper::takePhoto(SuccessCallback successCallback, CancelCallback cancelCallback,
                                FailureCallback failureCallback) {
  begin(std::move(successCallback), std::move(cancelCallback), std::move(failureCallback), true);
  if (rt::ImagePicker::isCameraAvailable()) {
    rt::ImagePicker::showCamera(extensionAnswer());
  } else if (rt::CameraUI::isSupported()) {
    auto camera = rt::CameraUI::create();
    watch(camera, "complete");
    camera->launch("image");
  } else {
    rt::log("Camera is not available on this device");
    // With no camera of either kind, the answer comes before takePhoto returns.
    fail(Failure::NoCamera);
  }
}

void ImagePickHelper::pickImage(SuccessCallback successCallback, CancelCallback cancelCallback,
                                FailureCallback failureCallback) {
  begin(std::move(successCallback), std::move(cancelCallback), std::move(failureCallback), false);
  if (rt::ImagePicker::isGalleryAvailable()) {
    rt::ImagePicker::showGallery(extensionAnswer());
  } else if (rt::CameraRoll::supportsBrowseForImage()) {
    auto roll = rt::CameraRoll::create();
    watch(roll, "select");
    roll->browseForImage();
  } else {
    rt::log("Image browsing is not supported on this device.");
    // A missing gallery ends as a cancel, unlike a missing camera, which is reported as a failure.
    cancel();
  }
}

rt::ImagePicker::Handler ImagePickHelper::extensionAnswer() {
  // The life mark is tested before this is used. The number is copied now: if request 1 is
  // replaced by request 2, a late answer still carries 1 and is dropped.
  return [this, alive = std::weak_ptr<bool>(_alive), request = _request](const rt::photo::PickerResult& r) {
    if (!alive.expired()) onExtensionResult(request, r);
  };
}

void ImagePickHelper::watch(const std::shared_ptr<rt::MediaSource>& source, const char* pickedEvent) {
  // Keeps the source alive after the calling method's own pointer is gone, until reset lets it go.
  _source = source;
  _listeners.add(*source, pickedEvent, [this](rt::Event& e) { onMediaResult(rt::MediaEvent::of(e).data); });
  _listeners.add(*source, "cancel", [this](rt::Event&) {
    rt::log("Browse canceled");
    cancel();
  });
  _listeners.add(*source, "error", [this](rt::Event& e) { onSourceError(e.code); });
}

void ImagePickHelper::onExtensionResult(std::uint64_t request, const rt::photo::PickerResult& result) {
  // An empty cancel callback marks a request that has already ended, since reset clears it. This
  // stops a second answer with the same number.
  if (request != _request || !_cancelCallback) return;
  rt::log("ImagePickHelper - status:", result.status);
  if (result.picture) rt::log("ImagePickHelper - picture:", result.picture->width(), result.picture->height());
  if (result.jpeg) rt::log("ImagePickHelper - JPEG bytes:", result.jpeg->size());
  // The JPEG bytes alone decide: without them the request is cancelled, even if the result has a
  // picture.
  if (!result.jpeg) return cancel();
  _decoder = std::make_unique<rt::ImageDecoder>();
  _decoder->decodeBytes(*result.jpeg, [this](rt::ImagePtr decoded, const std::string& why) {
    if (!decoded) return onMediaError(why);
    // A JPEG is opaque already: it is its own picture on white.
    rt::ImagePtr onWhite;
    // An exception here becomes a failure, so the caller still gets an answer.
    try {
      onWhite = rt::Image::onWhite(std::move(decoded));
    } catch (const std::exception& e) {
      return onMediaError(e.what());
    }
    succeed(std::move(onWhite));
  });
}

void ImagePickHelper::onMediaResult(const rt::MediaPromise& media) {
  _decoder = std::make_unique<rt::ImageDecoder>();
  _decoder->load(media, [this](rt::ImagePtr picture, const std::string& why) {
    if (!picture) return onMediaError(why);
    // Only camera pictures from the runtime's own source are turned, and only on Android; gallery
    // pictures and extension results keep their orientation.
    if (_isAndroid && _isCameraImage) {
      try {
        picture = rt::Image::onWhite(picture->turnedClockwise());
      } catch (const std::exception& e) {
        return onMediaError(e.what());
      }
    }
    succeed(std::move(picture));
  });
}

// A camera that fails is said so; a gallery that cannot be shown (no file chooser at all) leaves
// as a cancel: there is nothing the parent could pick instead.
void ImagePickHelper::onSourceError(const std::string& why) {
  if (_isCameraImage) return onMediaError(why);
  rt::log("Media error");
  if (!why.empty()) rt::log("ImagePickHelper -", why);
  cancel();
}

void ImagePickHelper::onMediaError(const std::string& why) {
  rt::log("Media error");
  if (!why.empty()) rt::log("ImagePickHelper -", why);
  // The decoder says "damaged", "cut short" or "does not decode" of a photo whose data goes wrong;
  // anything else (not a photo at all, too large to hold) is a file we cannot open.
  bool damaged = why.find("damaged") != std::string::npos || why.find("cut short") != std::string::npos ||
                 why.find("does not decode") != std::string::npos;
  // The camera is tested first, so a cut short photo is CameraFailed from the camera but Damaged
  // from the gallery.
  fail(_isCameraImage ? Failure::CameraFailed : damaged ? Failure::Damaged : Failure::Unreadable);
}

void ImagePickHelper::succeed(rt::ImagePtr picture) {
  // Taken out before reset empties it, and called after reset, so the callback may start a new
  // request without having it wiped on return.
  SuccessCallback success = std::move(_successCallback);
  reset();
  if (success) success(std::move(picture));
}

void ImagePickHelper::cancel() {
  CancelCallback cancelled = std::move(_cancelCallback);
  reset();
  if (cancelled) cancelled();
}

void ImagePickHelper::fail(Failure failure) {
  FailureCallback failed = std::move(_failureCallback);
  // Checked before reset, because cancel still needs the cancel callback that reset would clear.
  if (!failed) return cancel();
  reset();
  failed(failure);
}
