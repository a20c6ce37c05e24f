/*
 * Defines the screen constants and registers each screen class as a side effect, during static
 * initialization and in the order written here. Every screen has a C++ type of its own, made
 * without arguments, so all go through ScreenClass::of. The names must end in "Screen", because
 * Quillaby::view() lists the screen classes by that ending.
 */
#include "data/ScreenName.hpp"

#include "screen/FinalScreen.hpp"
#include "screen/IntroScreen.hpp"
#include "screen/LoginScreen.hpp"
#include "screen/MenuScreen.hpp"
#include "screen/NewAccountScreen.hpp"
#include "screen/RecordVoiceScreen.hpp"
#include "screen/SetBackgroundScreen.hpp"
#include "screen/SetFingersScreen.hpp"
#include "screen/SetImageScreen.hpp"
#include "screen/SetMemberScreen.hpp"
#include "screen/StartScreen.hpp"
#include "screen/VideoMenuScreen.hpp"

// The first screen of a run; Application replaces it with START_SCREEN after 1500 ms.
const ScreenClassRef ScreenName::INTRO_SCREEN = ScreenClass::of<IntroScreen>("IntroScreen");
const ScreenClassRef ScreenName::START_SCREEN = ScreenClass::of<StartScreen>("StartScreen");
const ScreenClassRef ScreenName::LOGIN_SCREEN = ScreenClass::of<LoginScreen>("LoginScreen");
const ScreenClassRef ScreenName::NEW_ACCOUNT_SCREEN = ScreenClass::of<NewAccountScreen>("NewAccountScreen");
const ScreenClassRef ScreenName::MENU_SCREEN = ScreenClass::of<MenuScreen>("MenuScreen");
const ScreenClassRef ScreenName::VIDEO_MENU_SCREEN = ScreenClass::of<VideoMenuScreen>("VideoMenuScreen");
const ScreenClassRef ScreenName::SET_FINGERS_SCREEN = ScreenClass::of<SetFingersScreen>("SetFingersScreen");
// The constant says photo but the class and its registered name say image; hosts see
// "SetImageScreen".
const ScreenClassRef ScreenName::SET_PHOTO_SCREEN = ScreenClass::of<SetImageScreen>("SetImageScreen");
const ScreenClassRef ScreenName::SET_BACKGROUND_SCREEN = ScreenClass::of<SetBackgroundScreen>("SetBackgroundScreen");
const ScreenClassRef ScreenName::SET_MEMBER_SCREEN = ScreenClass::of<SetMemberScreen>("SetMemberScreen");
const ScreenClassRef ScreenName::RECORD_VOICE_SCREEN = ScreenClass::of<RecordVoiceScreen>("RecordVoiceScreen");
const ScreenClassRef ScreenName::FINAL_SCREEN = ScreenClass::of<FinalScreen>("FinalScreen");
