/*
 * Declares the shared, constant screen references, so that callers can name a screen without
 * including its header; the values are built in the matching source file, the one place that
 * includes all the screen classes.
 */
#pragma once
#include "app/abstract/IScreen.hpp"

// Every screen class, by the name callers use.
struct ScreenName {
  static const ScreenClassRef INTRO_SCREEN;
  static const ScreenClassRef START_SCREEN;
  static const ScreenClassRef LOGIN_SCREEN;
  static const ScreenClassRef NEW_ACCOUNT_SCREEN;
  static const ScreenClassRef MENU_SCREEN;
  static const ScreenClassRef VIDEO_MENU_SCREEN;
  static const ScreenClassRef SET_FINGERS_SCREEN;
  static const ScreenClassRef SET_PHOTO_SCREEN;
  static const ScreenClassRef SET_BACKGROUND_SCREEN;
  static const ScreenClassRef SET_MEMBER_SCREEN;
  static const ScreenClassRef RECORD_VOICE_SCREEN;
  static const ScreenClassRef FINAL_SCREEN;
};
