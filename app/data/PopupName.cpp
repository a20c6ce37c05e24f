#include "data/PopupName.hpp"

#include "popup/ChoosePhotoPopup.hpp"
#include "popup/LoadingPopup.hpp"
#include "popup/MessagePopup.hpp"
#include "popup/SessionsPopup.hpp"
#include "popup/VideoReadyPopup.hpp"

const ScreenClassRef PopupName::LOADING_POPUP = ScreenClass::of<LoadingPopup>("LoadingPopup");
const ScreenClassRef PopupName::NO_VIDEOS_POPUP = ScreenClass::of<NoVideosPopup>("NoVideosPopup");
const ScreenClassRef PopupName::CONNECTION_POPUP = ScreenClass::of<ConnectionPopup>("ConnectionPopup");
const ScreenClassRef PopupName::SESSIONS_POPUP = ScreenClass::of<SessionsPopup>("SessionsPopup");
const ScreenClassRef PopupName::VIDEO_READY_POPUP = ScreenClass::of<VideoReadyPopup>("VideoReadyPopup");
const ScreenClassRef PopupName::VIDEO_SAVED_POPUP = ScreenClass::of<VideoSavedPopup>("VideoSavedPopup");
const ScreenClassRef PopupName::GALLERY_ERROR_POPUP = ScreenClass::of<GalleryErrorPopup>("GalleryErrorPopup");
const ScreenClassRef PopupName::USER_NOT_EXISTS_POPUP = ScreenClass::of<UserNotExistsPopup>("UserNotExistsPopup");
const ScreenClassRef PopupName::USER_EXISTS_POPUP = ScreenClass::of<UserExistsPopup>("UserExistsPopup");
const ScreenClassRef PopupName::SERVER_ERROR_POPUP = ScreenClass::of<ServerErrorPopup>("ServerErrorPopup");
const ScreenClassRef PopupName::INVALID_EMAIL_POPUP = ScreenClass::of<InvalidEmailPopup>("InvalidEmailPopup");
const ScreenClassRef PopupName::EMPTY_FIELDS_POPUP = ScreenClass::of<EmptyFieldsPopup>("EmptyFieldsPopup");
const ScreenClassRef PopupName::CHOOSE_PHOTO_POPUP = ScreenClass::of<ChoosePhotoPopup>("ChoosePhotoPopup");
const ScreenClassRef PopupName::CAMERA_PERMISSION_POPUP = ScreenClass::of<CameraPermissionPopup>("CameraPermissionPopup");
const ScreenClassRef PopupName::GALLERY_PERMISSION_POPUP = ScreenClass::of<GalleryPermissionPopup>("GalleryPermissionPopup");
const ScreenClassRef PopupName::MIC_PERMISSION_POPUP = ScreenClass::of<MicPermissionPopup>("MicPermissionPopup");
const ScreenClassRef PopupName::FAMILY_NOT_SAVED_POPUP = ScreenClass::of<FamilyNotSavedPopup>("FamilyNotSavedPopup");
const ScreenClassRef PopupName::FB_INSTALLED_POPUP = ScreenClass::of<FacebookInstalledPopup>("FacebookInstalledPopup");
const ScreenClassRef PopupName::INSTAGRAM_INSTALLED_POPUP = ScreenClass::of<InstagramInstalledPopup>("InstagramInstalledPopup");
