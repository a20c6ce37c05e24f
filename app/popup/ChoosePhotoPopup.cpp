#include "app/popup/ChoosePhotoPopup.hpp"

#include "app/Application.hpp"
#include "app/data/PopupName.hpp"
#include "app/manager/ScreenManager.hpp"
#include "runtime/layout/Layout.hpp"
#include "app/screen/SetImageScreen.hpp"
#include "app/utils/ImagePickHelper.hpp"
#include "app/utils/PlatformCheckHelper.hpp"

ChoosePhotoPopup::ChoosePhotoPopup() : Screen(rt::Layout::load("popup_choose_photo")->instantiate()) {}

void ChoosePhotoPopup::init() {
  Screen::init();
  _listeners.add(*part("btnClose"), "click", [](rt::Event&) { Application::instance().screen().hidePopup(); });
  _listeners.add(*part("btnTakePhoto"), "click", [this](rt::Event&) { onTakePhoto(); });
  _listeners.add(*part("btnGallery"), "click", [this](rt::Event&) { onGallery(); });
}

void ChoosePhotoPopup::dispose() {
  Screen::dispose();
  _listeners.clear();
  _permissionListeners.clear();
  _permissionSource.reset();
}

void ChoosePhotoPopup::onTakePhoto() {
  if (app().platform().isAndroid() && rt::CameraUI::isSupported() && rt::CameraUI::permissionStatus() != "granted")
    return requestPermission(rt::CameraUI::create(), &cameraStep, PopupName::CAMERA_PERMISSION_POPUP);
  cameraStep();
}

void ChoosePhotoPopup::onGallery() {
  if (app().platform().isAndroid() && rt::CameraRoll::supportsBrowseForImage() &&
      rt::CameraRoll::permissionStatus() != "granted")
    return requestPermission(rt::CameraRoll::create(), &galleryStep, PopupName::GALLERY_PERMISSION_POPUP);
  galleryStep();
}

void ChoosePhotoPopup::requestPermission(std::shared_ptr<rt::MediaSource> source, void (*step)(), ScreenClassRef refused) {
  // A second press replaces the request in flight: the old listener goes first, so an earlier
  // source's answer cannot lead to a step as well.
  _permissionListeners.clear();
  _permissionSource = std::move(source);
  // The handler captures the step and the refusal popup by value and not this, so it can finish
  // after the popup has gone. It is added before requestPermission is called, so an answer given
  // during that call is not missed.
  _permissionListeners.add(*_permissionSource, "permissionStatus", [step, refused](rt::Event& e) {
    // The popup may be closed by what follows: nothing of it is touched from here on.
    if (e.code == "granted") return step();
    ScreenManager& screens = Application::instance().screen();
    screens.hidePopup();
    screens.showPopup(refused);
  });
  _permissionSource->requestPermission();
}

void ChoosePhotoPopup::cameraStep() {
  ScreenManager& screens = Application::instance().screen();
  screens.hidePopup();
  screens.showPopup(PopupName::LOADING_POPUP);
  Application::instance().imagePick().takePhoto(&onPicture, &onCancel, &onFailure);
}

void ChoosePhotoPopup::galleryStep() {
  ScreenManager& screens = Application::instance().screen();
  screens.hidePopup();
  screens.showPopup(PopupName::LOADING_POPUP);
  Application::instance().imagePick().pickImage(&onPicture, &onCancel, &onFailure);
}

void ChoosePhotoPopup::onPicture(rt::ImagePtr picture) {
  Application& app = Application::instance();
  app.screen().hidePopup();
  if (!picture) return;
  app.screen().showScreen(SetImageScreen::framing(std::move(picture)));
}

void ChoosePhotoPopup::onCancel() { Application::instance().screen().hidePopup(); }

// The finger keeps the photo it had; the parent hears what went wrong.
void ChoosePhotoPopup::onFailure(ImagePickHelper::Failure failure) {
  using Failure = ImagePickHelper::Failure;
  ScreenManager& screens = Application::instance().screen();
  screens.hidePopup();
  switch (failure) {
    case Failure::Unreadable: return screens.showPopup(PopupName::PHOTO_UNREADABLE_POPUP);
    case Failure::Damaged: return screens.showPopup(PopupName::PHOTO_DAMAGED_POPUP);
    case Failure::NoCamera: return screens.showPopup(PopupName::NO_CAMERA_POPUP);
    case Failure::CameraFailed: return screens.showPopup(PopupName::CAMERA_FAILED_POPUP);
  }
}
