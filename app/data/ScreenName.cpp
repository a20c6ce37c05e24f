/*
 * Builds the class reference of each screen once, as the program starts, by handing the screen's
 * C++ class and a text name to ScreenClass::of. Every screen here has its own class, so a new one
 * needs its header above, a declaration in the struct and a definition below. Static objects in
 * other source files must not read these during their own start-up, since C++ does not fix which
 * file goes first.
 */
#include "app/data/ScreenName.hpp"

#include "app/screen/FinalScreen.hpp"
#include "app/screen/IntroScreen.hpp"
#include "app/screen/LoginScreen.hpp"
#include "app/screen/MenuScreen.hpp"
#include "app/screen/NewAccountScreen.hpp"
#include "app/screen/RecordVoiceScreen.hpp"
#include "app/screen/SetBackgroundScreen.hpp"
#include "app/screen/SetFingersScreen.hpp"
#include "app/screen/SetImageScreen.hpp"
#include "app/screen/SetMemberScreen.hpp"
#include "app/screen/StartScreen.hpp"
#include "app/screen/VideoMenuScreen.hpp"

const ScreenClassRef ScreenName::INTRO_SCREEN = ScreenClass::of<IntroScreen>("IntroScreen");
const ScreenClassRef ScreenName::START_SCREEN = ScreenClass::of<StartScreen>("StartScreen");
const ScreenClassRef ScreenName::LOGIN_SCREEN = ScreenClass::of<LoginScreen>("LoginScreen");
const ScreenClassRef ScreenName::NEW_ACCOUNT_SCREEN = ScreenClass::of<NewAccountScreen>("NewAccountScreen");
const ScreenClassRef ScreenName::MENU_SCREEN = ScreenClass::of<MenuScreen>("MenuScreen");
const ScreenClassRef ScreenName::VIDEO_MENU_SCREEN = ScreenClass::of<VideoMenuScreen>("VideoMenuScreen");
const ScreenClassRef ScreenName::SET_FINGERS_SCREEN = ScreenClass::of<SetFingersScreen>("SetFingersScreen");
// The constant says photo, but the class and its text name both say SetImageScreen.
const ScreenClassRef ScreenName::SET_PHOTO_SCREEN = ScreenClass::of<SetImageScreen>("SetImageScreen");
const ScreenClassRef ScreenName::SET_BACKGROUND_SCREEN = ScreenClass::of<SetBackgroundScreen>("SetBackgroundScreen");
const ScreenClassRef ScreenName::SET_MEMBER_SCREEN = ScreenClass::of<SetMemberScreen>("SetMemberScreen");
const ScreenClassRef ScreenName::RECORD_VOICE_SCREEN = ScreenClass::of<RecordVoiceScreen>("RecordVoiceScreen");
const ScreenClassRef ScreenName::FINAL_SCREEN = ScreenClass::of<FinalScreen>("FinalScreen");
