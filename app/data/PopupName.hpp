/*
 * Names the popup classes as shared pointers to registry entries, so callers can open or compare a
 * popup without including its header.
 */
#pragma once
#include "abstract/IScreen.hpp"

// Every popup class, by the name callers use.
struct PopupName {
  // These are filled in at run time: another file's static initializer may still find them null,
  // and isInstanceOf() answers false for null.
  static const ScreenClassRef LOADING_POPUP;
  static const ScreenClassRef NO_VIDEOS_POPUP;
  static const ScreenClassRef CONNECTION_POPUP;
  static const ScreenClassRef SESSIONS_POPUP;
  static const ScreenClassRef VIDEO_READY_POPUP;
  static const ScreenClassRef VIDEO_SAVED_POPUP;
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
};
