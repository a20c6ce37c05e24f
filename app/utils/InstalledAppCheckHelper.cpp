/*
 * Answers each question by asking the system whether that app's own link scheme can be opened.
 */
#include "app/utils/InstalledAppCheckHelper.hpp"

#include "runtime/native/Links.hpp"

bool InstalledAppCheckHelper::isFacebookAppInstalled() { return rt::links::canOpenURL(FACEBOOK_LINK); }

bool InstalledAppCheckHelper::isInstagramAppInstalled() { return rt::links::canOpenURL(INSTAGRAM_LINK); }
