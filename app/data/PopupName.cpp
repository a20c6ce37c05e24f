/*
 * Builds one shared class reference for each popup as the program starts; the references stay
 * constant from then on. Popups with a C++ class of their own go through ScreenClass::of, which
 * takes that class as its template argument, so its header has to be included here. The rest have
 * no class of their own and go through MessagePopup::named, told apart by their arguments alone.
 * C++ sets no order of start-up between source files, so a static object elsewhere must not read
 * these references while it is itself being built.
 */
#include "app/data/PopupName.hpp"

#include "app/popup/ChoosePhotoPopup.hpp"
#include "app/popup/LoadingPopup.hpp"
#include "app/popup/MessagePopup.hpp"
#include "app/popup/SessionsPopup.hpp"
#include "app/popup/VideoPlayPopup.hpp"
#include "app/popup/VideoReadyPopup.hpp"
#include "app/popup/VideoSavedPopup.hpp"

const ScreenClassRef PopupName::LOADING_POPUP = ScreenClass::of<LoadingPopup>("LoadingPopup");
// With no number given, the second text has to belong to this popup alone, as it does for each
// definition here that passes two arguments.
const ScreenClassRef PopupName::NO_VIDEOS_POPUP = MessagePopup::named("NoVideosPopup", "popup_no_videos");
const ScreenClassRef PopupName::CONNECTION_POPUP = MessagePopup::named("ConnectionPopup", "popup_connection");
const ScreenClassRef PopupName::SESSIONS_POPUP = ScreenClass::of<SessionsPopup>("SessionsPopup");
const ScreenClassRef PopupName::VIDEO_READY_POPUP = ScreenClass::of<VideoReadyPopup>("VideoReadyPopup");
const ScreenClassRef PopupName::VIDEO_SAVED_POPUP = ScreenClass::of<VideoSavedPopup>("VideoSavedPopup");
const ScreenClassRef PopupName::VIDEO_PLAY_POPUP = ScreenClass::of<VideoPlayPopup>("VideoPlayPopup");
const ScreenClassRef PopupName::GALLERY_ERROR_POPUP = MessagePopup::named("GalleryErrorPopup", "popup_gallery_error");
const ScreenClassRef PopupName::USER_NOT_EXISTS_POPUP = MessagePopup::named("UserNotExistsPopup", "popup_user_not_exists");
const ScreenClassRef PopupName::USER_EXISTS_POPUP = MessagePopup::named("UserExistsPopup", "popup_user_exists");
const ScreenClassRef PopupName::SERVER_ERROR_POPUP = MessagePopup::named("ServerErrorPopup", "popup_server_error");
const ScreenClassRef PopupName::INVALID_EMAIL_POPUP = MessagePopup::named("InvalidEmailPopup", "popup_invalid_email");
const ScreenClassRef PopupName::EMPTY_FIELDS_POPUP = MessagePopup::named("EmptyFieldsPopup", "popup_empty_fields");
const ScreenClassRef PopupName::CHOOSE_PHOTO_POPUP = ScreenClass::of<ChoosePhotoPopup>("ChoosePhotoPopup");
// Three popups share "popup_permissions", so the number is what sets them apart within it: 1
// camera, 2 gallery, 3 microphone.
const ScreenClassRef PopupName::CAMERA_PERMISSION_POPUP = MessagePopup::named("CameraPermissionPopup", "popup_permissions", 1);
const ScreenClassRef PopupName::GALLERY_PERMISSION_POPUP = MessagePopup::named("GalleryPermissionPopup", "popup_permissions", 2);
const ScreenClassRef PopupName::MIC_PERMISSION_POPUP = MessagePopup::named("MicPermissionPopup", "popup_permissions", 3);
const ScreenClassRef PopupName::FAMILY_NOT_SAVED_POPUP = MessagePopup::named("FamilyNotSavedPopup", "popup_family_not_saved");
// The text says Facebook where the constant says FB, so a search for one does not find the other.
const ScreenClassRef PopupName::FB_INSTALLED_POPUP = MessagePopup::named("FacebookInstalledPopup", "popup_installed_app", 1);
const ScreenClassRef PopupName::INSTAGRAM_INSTALLED_POPUP = MessagePopup::named("InstagramInstalledPopup", "popup_installed_app", 2);
// Numbers 1 to 7 are each used once under "popup_trouble"; another popup of this group needs a
// number not taken yet.
const ScreenClassRef PopupName::PHOTO_UNREADABLE_POPUP = MessagePopup::named("PhotoUnreadablePopup", "popup_trouble", 1);
const ScreenClassRef PopupName::PHOTO_DAMAGED_POPUP = MessagePopup::named("PhotoDamagedPopup", "popup_trouble", 2);
const ScreenClassRef PopupName::NO_CAMERA_POPUP = MessagePopup::named("NoCameraPopup", "popup_trouble", 3);
const ScreenClassRef PopupName::CAMERA_FAILED_POPUP = MessagePopup::named("CameraFailedPopup", "popup_trouble", 4);
const ScreenClassRef PopupName::VIDEO_NOT_SAVED_POPUP = MessagePopup::named("VideoNotSavedPopup", "popup_trouble", 5);
const ScreenClassRef PopupName::PASSWORD_NOT_KEPT_POPUP = MessagePopup::named("PasswordNotKeptPopup", "popup_trouble", 6);
const ScreenClassRef PopupName::FAMILIES_NOT_KEPT_POPUP = MessagePopup::named("FamiliesNotKeptPopup", "popup_trouble", 7);
// Numbering starts again at 1 because a number counts only together with its second text: 1 here
// and 1 under "popup_trouble" are different popups.
const ScreenClassRef PopupName::NO_MICROPHONE_POPUP = MessagePopup::named("NoMicrophonePopup", "popup_no_voice", 1);
const ScreenClassRef PopupName::SILENT_TAKE_POPUP = MessagePopup::named("SilentTakePopup", "popup_no_voice", 2);
