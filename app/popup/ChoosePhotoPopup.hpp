#pragma once
#include <memory>

#include "app/abstract/Screen.hpp"
#include "runtime/photo/MediaSource.hpp"
#include "app/utils/ImagePickHelper.hpp"

// Camera or gallery for the current finger. On Android it asks for the permission first where it is
// not granted yet; the picked photo becomes the finger's photo and goes to the framing screen. A
// photo that cannot be had ends in a message popup saying why, and the finger keeps what it had.
class ChoosePhotoPopup : public Screen {
 public:
  ChoosePhotoPopup();
  void init() override;
  void dispose() override;

 private:
  void onTakePhoto();
  void onGallery();
  // Asks for the source's permission; the step follows only on "granted", else refused() is shown.
  void requestPermission(std::shared_ptr<rt::MediaSource> source, void (*step)(), ScreenClassRef refused);

  static void cameraStep();
  static void galleryStep();
  static void onPicture(rt::ImagePtr picture);
  static void onCancel();
  static void onFailure(ImagePickHelper::Failure failure);

  // The request in flight: dropped with the popup, so that a late answer does nothing.
  std::shared_ptr<rt::MediaSource> _permissionSource;
  rt::Listeners _permissionListeners;
};
