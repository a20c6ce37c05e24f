#pragma once
#include "app/abstract/IScreen.hpp"

// Every popup class, by the name callers use.
struct PopupName {
  static const ScreenClassRef LOADING_POPUP;
  static const ScreenClassRef NO_VIDEOS_POPUP;
  static const ScreenClassRef CONNECTION_POPUP;
  static const ScreenClassRef SESSIONS_POPUP;
  static const ScreenClassRef VIDEO_READY_POPUP;
  static const ScreenClassRef VIDEO_SAVED_POPUP;
  static const ScreenClassRef VIDEO_PLAY_POPUP;
  static const ScreenClassRef GALLERY_ERROR_POPUP;
  static const ScreenClassRef USER_NOT_EXISTS_POPUP;
  static const ScreenClassRef USER_EXISTS_POPUP;
  static const ScreenClassRef SERVER_ERROR_POPUP;
  static const ScreenClassRef INVALID_EMAIL_POPUP;
  static const ScreenClassRef EMPTY_FIELDS_POPUP;
  static const ScreenClassRef CHOOSE_PHOTO_POPUP;
  static const ScreenClassRef CAMERA_PERMISSION_POPUP;
  static const ScreenClassRef GALLERY_PERMISSION_POPUP;
  static const ScreenClassRef MIC_PERMISSION_POPUP;
  static const ScreenClassRef FAMILY_NOT_SAVED_POPUP;
  static const ScreenClassRef FB_INSTALLED_POPUP;
  static const ScreenClassRef INSTAGRAM_INSTALLED_POPUP;
  // What did not work, said to the parent: a picked file that is no photo or a damaged one, no
  // camera or one that fails, a video that cannot be written, a password the keyring would not
  // keep, a device where families cannot be kept.
  static const ScreenClassRef PHOTO_UNREADABLE_POPUP;
  static const ScreenClassRef PHOTO_DAMAGED_POPUP;
  static const ScreenClassRef NO_CAMERA_POPUP;
  static const ScreenClassRef CAMERA_FAILED_POPUP;
  static const ScreenClassRef VIDEO_NOT_SAVED_POPUP;
  static const ScreenClassRef PASSWORD_NOT_KEPT_POPUP;
  static const ScreenClassRef FAMILIES_NOT_KEPT_POPUP;
  // No voice in a take (no microphone, or only silence): btnRetry for another take, btnOK to go on.
  static const ScreenClassRef NO_MICROPHONE_POPUP;
  static const ScreenClassRef SILENT_TAKE_POPUP;
};
