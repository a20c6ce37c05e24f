// Every screen and popup on the emulated phones whose status bar, cut-out, home
// indicator or gesture bar cover part of the screen: what the user presses or
// reads stays clear of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/Application.hpp"
#include "app/abstract/Screen.hpp"
#include "app/data/PopupName.hpp"
#include "app/data/ScreenName.hpp"
#include "hosts/common/Profiles.hpp"
#include "hosts/headless/HeadlessHost.hpp"
#include "app/manager/AppSizeManager.hpp"
#include "app/manager/FamilyDraft.hpp"
#include "app/manager/ScreenManager.hpp"
#include "runtime/display/Stage.hpp"

namespace {

std::filesystem::path shot(const std::string& name) {
  return std::filesystem::path(QUILLABY_BINARY_DIR) / "screenshots/safe-area" / (name + ".png");
}

// Asks for the instance at each call, because the test below builds a new host for every profile.
ScreenManager& screens() { return Application::instance().screen(); }

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The buttons and text fields shown anywhere on the stage, with their stage bounds.
void shownParts(const rt::Node& node, const rt::Stage& stage, const std::string& path,
                std::vector<std::pair<std::string, rt::Rect>>& out) {
  // A hidden node ends the walk here, since its children are not shown either, whatever their own
  // flags say.
  if (!node.visible() || node.alpha() == 0) return;
  const std::string here = node.name.empty() ? path : path + "/" + node.name;
  // Bounds are taken in stage coordinates, the ones the insets are compared in. The walk goes on
  // below a match, so a text inside a button is listed as a part of its own.
  if (startsWith(node.name, "btn") || startsWith(node.name, "txt")) out.emplace_back(here, node.getBounds(&stage));
  if (!node.isContainer()) return;
  for (const auto& child : static_cast<const rt::Container&>(node).children()) shownParts(*child, stage, here, out);
}

// How many parts it looked at.
std::size_t expectClearOfTheInsets(const rt::Stage& stage, const std::string& what) {
  const rt::ScreenInsets in = stage.safeAreaInsets();
  const double w = stage.fullScreenWidth(), h = stage.fullScreenHeight();
  std::vector<std::pair<std::string, rt::Rect>> parts;
  shownParts(stage, stage, "", parts);
  for (const auto& [path, r] : parts) {
    // A part without an area cannot be covered, so it is not checked, though it still counts in
    // the returned number.
    if (r.empty()) continue;
    // Half a unit of slack absorbs rounding: with a top inset of 40, a part at y 39.5 passes and
    // one at 39.4 fails. The right and bottom limits are measured back from the full screen size.
    const bool inside = r.x >= in.left - 0.5 && r.y >= in.top - 0.5 && r.right() <= w - in.right + 0.5 &&
                        r.bottom() <= h - in.bottom + 0.5;
    EXPECT_TRUE(inside) << what << ": " << path << " at " << r.x << "," << r.y << " " << r.width << " x " << r.height;
  }
  return parts.size();
}

}  // namespace

TEST(SafeAreaFlow, OnThePhonesWithInsetsNoScreenOrPopupPutsAButtonOrATextUnderThem) {
  const std::vector<ScreenClassRef> screenNames = {
      ScreenName::INTRO_SCREEN,       ScreenName::START_SCREEN,          ScreenName::LOGIN_SCREEN,
      ScreenName::NEW_ACCOUNT_SCREEN, ScreenName::MENU_SCREEN,           ScreenName::VIDEO_MENU_SCREEN,
      ScreenName::SET_FINGERS_SCREEN, ScreenName::SET_BACKGROUND_SCREEN, ScreenName::SET_PHOTO_SCREEN,
      ScreenName::SET_MEMBER_SCREEN,  ScreenName::RECORD_VOICE_SCREEN,   ScreenName::FINAL_SCREEN,
  };
  const std::vector<ScreenClassRef> popupNames = {
      PopupName::LOADING_POPUP,
      PopupName::NO_VIDEOS_POPUP,
      PopupName::CONNECTION_POPUP,
      PopupName::SESSIONS_POPUP,
      PopupName::VIDEO_READY_POPUP,
      PopupName::VIDEO_PLAY_POPUP,
      PopupName::VIDEO_SAVED_POPUP,
      PopupName::GALLERY_ERROR_POPUP,
      PopupName::USER_NOT_EXISTS_POPUP,
      PopupName::USER_EXISTS_POPUP,
      PopupName::SERVER_ERROR_POPUP,
      PopupName::INVALID_EMAIL_POPUP,
      PopupName::EMPTY_FIELDS_POPUP,
      PopupName::CHOOSE_PHOTO_POPUP,
      PopupName::CAMERA_PERMISSION_POPUP,
      PopupName::GALLERY_PERMISSION_POPUP,
      PopupName::MIC_PERMISSION_POPUP,
      PopupName::FAMILY_NOT_SAVED_POPUP,
      PopupName::FB_INSTALLED_POPUP,
      PopupName::INSTAGRAM_INSTALLED_POPUP,
      PopupName::PHOTO_UNREADABLE_POPUP,
      PopupName::PHOTO_DAMAGED_POPUP,
      PopupName::NO_CAMERA_POPUP,
      PopupName::CAMERA_FAILED_POPUP,
      PopupName::VIDEO_NOT_SAVED_POPUP,
      PopupName::PASSWORD_NOT_KEPT_POPUP,
      PopupName::FAMILIES_NOT_KEPT_POPUP,
      PopupName::NO_MICROPHONE_POPUP,
      PopupName::SILENT_TAKE_POPUP,
  };
  int phones = 0;
  for (const auto& profile : hosts::profileNames()) {
    hosts::HeadlessOptions options;
    options.profile = profile;
    hosts::HeadlessHost host(options);
    const rt::ScreenInsets in = host.stage().safeAreaInsets();
    // The insets are read from a running stage, so a host is built even for a profile that is then
    // skipped.
    if (in.top == 0 && in.bottom == 0 && in.left == 0 && in.right == 0) continue;
    ++phones;
    SCOPED_TRACE(profile);
    std::size_t seen = 0;
    host.advance(1500);
    FamilyDraft& draft = Application::instance().draft();
    // Counting down leaves finger 1 as the last one set, with a photo given for each of the five,
    // so the later screens have a draft to show.
    for (int n = 5; n >= 1; --n) {
      draft.setFingerNum(n);
      draft.setFingerImage(std::make_shared<rt::Image>(300, 360, false, 0xFF6699CC));
    }
    draft.setBackground(5);
    for (const auto& name : screenNames) {
      screens().showScreen(name);
      host.advance(1200);  // past the new-account screen's late buttons
      seen += expectClearOfTheInsets(host.stage(), name->name);
      host.screenshot(shot(profile + "-" + name->name));
      // The final screen is the last in the list, so what is set here is the state the popups open
      // in: the video menu beneath them and the portrait size.
      if (name == ScreenName::FINAL_SCREEN) {
        screens().showScreen(ScreenName::VIDEO_MENU_SCREEN);
        Application::instance().sizeManager().setPortraiteSize();
        host.advance(50);
      }
    }
    for (const auto& name : popupNames) {
      screens().showPopup(name);
      host.advance(600);
      // The walk starts at the stage, so the parts of the screen beneath are measured and counted
      // again with each popup.
      seen += expectClearOfTheInsets(host.stage(), name->name);
      screens().hidePopup();
    }
    // Guards against an empty pass: if no node matched the two name prefixes, every check above
    // would hold without looking at anything.
    EXPECT_GT(seen, 100u) << "the screens' and popups' parts were found";
  }
  // Profiles without insets are skipped, so without this count the test could pass with no phone
  // checked.
  EXPECT_GE(phones, 2) << "the notched iPhone and the Android phones";
}
