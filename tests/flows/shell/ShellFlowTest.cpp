/*
 * Runs the whole app on a headless host and checks its shell: the intro's timing, popups, the move
 * to the background and back, and the layout on emulated devices. A HeadlessHost is built first in
 * each test, or once per profile in the device tests, and the app is then reached through
 * Application::instance(). Time is moved on by hand with host.advance, so the timings are exact.
 * Screens and popups are opened through the screen manager, then judged by the host's reports, by
 * rendered pixels or by bounds.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/Application.hpp"
#include "app/abstract/Screen.hpp"
#include "app/data/PopupName.hpp"
#include "app/data/ScreenName.hpp"
#include "hosts/common/Profiles.hpp"
#include "hosts/headless/HeadlessHost.hpp"
#include "app/manager/AppSizeManager.hpp"
#include "app/manager/FamilyDraft.hpp"
#include "app/manager/ScreenManager.hpp"
#include "app/manager/StageManager.hpp"
#include "runtime/core/AppLife.hpp"
#include "runtime/store/LocalStore.hpp"

namespace {
// Screenshots for a person to judge, beside the test program.
std::filesystem::path shot(const std::string& name) {
  // The brackets round the file name are needed: / binds tighter than +, and a path has no + for a
  // string.
  return std::filesystem::path(QUILLABY_BINARY_DIR) / "screenshots/shell" / (name + ".png");
}

ScreenManager& screens() { return Application::instance().screen(); }
// Backgrounds are numbered from 1, so the loop over them runs to this value inclusive.
constexpr int kBackgrounds = 8;
}  // namespace

TEST(ShellFlow, IntroGivesWayToTheStartScreenAfter1500msWhateverTheUserDoes) {
  hosts::HeadlessHost host;
  EXPECT_EQ(host.currentScreen(), "IntroScreen");
  host.screenshot(shot("intro"));
  // 700 + 799 = 1499 ms with a tap in between, so the single millisecond after that is the one
  // that reaches 1500.
  host.advance(700);
  host.tapAt(348, 600);
  host.advance(799);
  EXPECT_EQ(host.currentScreen(), "IntroScreen") << "no touch skips the intro";
  host.advance(1);
  EXPECT_EQ(host.currentScreen(), "StartScreen");
}

TEST(ShellFlow, EveryMessagePopupShowsCentredOverTheScreenAndItsOkClosesIt) {
  struct Case {
    ScreenClassRef popup;
    int frame;  // of a shared layout; 0 for a layout of its own
  } cases[] = {
      {PopupName::CONNECTION_POPUP, 0},        {PopupName::SERVER_ERROR_POPUP, 0},
      {PopupName::USER_NOT_EXISTS_POPUP, 0},   {PopupName::USER_EXISTS_POPUP, 0},
      {PopupName::EMPTY_FIELDS_POPUP, 0},      {PopupName::INVALID_EMAIL_POPUP, 0},
      {PopupName::NO_VIDEOS_POPUP, 0},         {PopupName::VIDEO_SAVED_POPUP, 0},
      {PopupName::CAMERA_PERMISSION_POPUP, 1}, {PopupName::GALLERY_PERMISSION_POPUP, 2},
      {PopupName::MIC_PERMISSION_POPUP, 3},    {PopupName::FB_INSTALLED_POPUP, 1},
      {PopupName::INSTAGRAM_INSTALLED_POPUP, 2},
  };
  hosts::HeadlessHost host;
  // One host serves all the cases, so each popup must be gone before the next is shown: the exact
  // list of names below would fail on one left over.
  for (const auto& c : cases) {
    screens().showPopup(c.popup);
    host.advance(50);
    ASSERT_EQ(host.popups(), std::vector<std::string>{c.popup->name});
    auto content = screens().curPopup()->content();
    // Measured in the parent's coordinates, so the expected centre does not depend on how the
    // stage is scaled.
    rt::Rect r = content->getBounds(content->parent());
    EXPECT_NEAR(r.x + r.width / 2, 348.5, 0.5) << c.popup->name;
    EXPECT_NEAR(r.y + r.height / 2, 619.5, 0.5) << c.popup->name;
    // The pointer cast makes no check at run time, so a nonzero frame may be given only to a popup
    // whose content is a Clip.
    if (c.frame) {
      EXPECT_EQ(std::static_pointer_cast<rt::Clip>(content)->currentFrame(), c.frame) << c.popup->name;
    }
    host.screenshot(shot(c.popup->name));
    host.tap("*/btnOK");
    EXPECT_TRUE(host.popups().empty()) << c.popup->name;
  }
}

TEST(ShellFlow, OkOverAnotherPopupLeavesTheLowerOneOpenAndLive) {
  hosts::HeadlessHost host;
  screens().showPopup(PopupName::NO_VIDEOS_POPUP);
  // Shown second, so it lies on top and must be the one that the first OK closes.
  screens().showPopup(PopupName::SERVER_ERROR_POPUP);
  host.tap("*/btnOK");
  EXPECT_EQ(host.popups(), std::vector<std::string>{"NoVideosPopup"});
  host.tap("*/btnOK");
  EXPECT_TRUE(host.popups().empty());
}

TEST(ShellFlow, TheLoadingPopupTakesEveryTouchAndItsSpinnerStopsWithIt) {
  hosts::HeadlessHost host;
  // Gets past the intro, so that the login button tried below belongs to the screen under the
  // popup.
  host.advance(1500);
  ASSERT_EQ(host.currentScreen(), "StartScreen");
  screens().showPopup(PopupName::LOADING_POPUP);
  host.advance(100);
  host.screenshot(shot("LoadingPopup"));
  // A tap that cannot reach its target throws, which is how the test sees that the press was
  // blocked.
  EXPECT_THROW(host.tap("*/btnLogin"), hosts::StepError) << "the dimmer takes the press";
  EXPECT_EQ(host.currentScreen(), "StartScreen");
  EXPECT_EQ(host.popups(), std::vector<std::string>{"LoadingPopup"});
  screens().hidePopup();
  EXPECT_TRUE(host.popups().empty());
}

TEST(ShellFlow, GoingToTheBackgroundAndBackIsLoggedAndFlagged) {
  hosts::HeadlessHost host;
  StageManager& stage = Application::instance().stageManager();
  std::vector<bool> seen;
  // Records the flag as a listener finds it during the event; were the event sent before the flag
  // changed, this would hold true.
  stage.on("deactivate", [&](rt::Event&) { seen.push_back(stage.isActivated()); });
  host.services().life.setActive(false);
  EXPECT_FALSE(stage.isActivated());
  host.services().life.setActive(true);
  EXPECT_TRUE(stage.isActivated());
  EXPECT_EQ(seen, std::vector<bool>{false}) << "the flag has changed before listeners hear of it";
  const auto& lines = host.logLines();
  auto deactivated = std::find(lines.begin(), lines.end(), "Stage deactivated!");
  auto activated = std::find(lines.begin(), lines.end(), "Stage activated!");
  // Both lines must be found before their positions are compared: a missing "activated" line would
  // give end(), which also lies after the first.
  ASSERT_NE(deactivated, lines.end());
  ASSERT_NE(activated, lines.end());
  EXPECT_LT(deactivated, activated);
}

TEST(ShellFlow, GoingToTheBackgroundWritesWhatTheFamilyChangedSinceItsSave) {
  hosts::HeadlessHost host;
  FamilyDraft& data = Application::instance().draft();
  for (int n = 1; n <= 5; ++n) {
    data.setFingerNum(n);
    data.setFingerImage(std::make_shared<rt::Image>(8, 8, false, 0xFF336699));
  }
  ASSERT_TRUE(data.saveFamily());
  data.setHand(3);  // changes the open session's record in memory only
  // Opens the file anew on each call, so the answer comes from the disk and not from the app's
  // memory; -1 stands for no stored session or no hand in it.
  auto storedHand = [&] {
    auto store = rt::LocalStore::openFile(host.dataDir() / "Quillaby.sqlite");
    const auto* sessions = store->get("sessions");
    return sessions && sessions->is_array() && !sessions->empty() ? (*sessions)[0].value("hand", -1) : -1;
  };
  // Without this check, a hand already written by setHand would let the test pass with nothing
  // saved on the way to the background.
  EXPECT_NE(storedHand(), 3);
  host.services().life.setActive(false);
  // No time is advanced in between, so the write must be done by the time setActive returns.
  EXPECT_EQ(storedHand(), 3);
  host.services().life.setActive(true);
}

// Tall phones and tablets show more than the design area: the art reaches every edge, under a popup's
// dimmer too, so no device shows a bare strip; so do wide phones and tablets turned for the video.
TEST(ShellFlow, EveryEmulatedScreenIsFilledToItsEdgesAndDimmedWholeUnderAPopup) {
  for (const auto& profile : hosts::profileNames()) {
    SCOPED_TRACE(profile);
    hosts::HeadlessOptions options;
    options.profile = profile;
    hosts::HeadlessHost host(options);
    host.advance(1500);
    ASSERT_EQ(host.currentScreen(), "StartScreen");
    const int w = host.stage().fullScreenWidth(), h = host.stage().fullScreenHeight();
    const std::vector<std::pair<int, int>> edges = {{0, h - 1},     {w / 2, h - 1}, {w - 1, h - 1}, {0, h / 2},
                                                    {w - 1, h / 2}, {0, h / 5},     {w - 1, h / 5}, {0, 0},
                                                    {w / 2, 0},     {w - 1, 0}};
    // The stage colour is given full alpha to compare with whole ARGB pixels: 0x123456 becomes
    // 0xFF123456.
    const std::uint32_t bare = 0xFF000000u | host.stage().color();
    // Keeps pixel values rather than the image, so the comparison holds even if the second render
    // draws into the same one.
    std::vector<std::uint32_t> lit;
    const rt::Image& screen = host.stage().render();
    for (auto [x, y] : edges) {
      lit.push_back(screen.getPixel32(x, y));
      EXPECT_NE(lit.back(), bare) << "bare at " << x << "," << y;
    }
    screens().showPopup(PopupName::CONNECTION_POPUP);
    host.advance(50);
    const rt::Image& dimmed = host.stage().render();
    for (std::size_t i = 0; i < edges.size(); ++i) {
      auto [x, y] = edges[i];
      // Compares the lowest byte, blue, and strictly: 200 must fall to 199 or less, and an edge
      // with no blue could not pass.
      EXPECT_LT(dimmed.getPixel32(x, y) & 0xFF, lit[i] & 0xFF) << "not dimmed at " << x << "," << y;
    }
    host.screenshot(shot("edges-" + profile));
    screens().hidePopup();

    // The final screen turns the stage: its scenes reach the edges of the widest and the tallest
    // screens too, whichever background plays.
    FamilyDraft& data = Application::instance().draft();
    for (int n = 1; n <= 5; ++n) {
      data.setFingerNum(n);
      data.setFingerImage(std::make_shared<rt::Image>(40, 50, false, 0xFF336699));
    }
    for (int background = 1; background <= kBackgrounds; ++background) {
      SCOPED_TRACE("background " + std::to_string(background));
      data.setBackground(background);
      screens().showScreen(ScreenName::FINAL_SCREEN);
      host.advance(50);
      // Read again because the stage has turned; the portrait w and h no longer give its edges.
      const int lw = host.stage().fullScreenWidth(), lh = host.stage().fullScreenHeight();
      ASSERT_GT(lw, lh) << "landscape";
      const rt::Image& scene = host.stage().render();
      for (auto [x, y] : std::vector<std::pair<int, int>>{{lw - 1, 0},      {lw - 1, lh / 5}, {lw - 1, lh / 2}, {lw - 1, lh - 1},
                                                          {lw * 3 / 4, lh - 1}, {lw / 4, lh - 1}, {0, lh - 1}, {0, 0}}) {
        EXPECT_NE(scene.getPixel32(x, y), bare) << "bare at " << x << "," << y;
      }
      // The file name holds only the profile, so a shot of each background would overwrite the one
      // before.
      if (background == 1) host.screenshot(shot("final-edges-" + profile));
      screens().showScreen(ScreenName::VIDEO_MENU_SCREEN);
      // Back to portrait before the next background, so that its landscape check proves that the
      // final screen turned the stage again.
      Application::instance().sizeManager().setPortraiteSize();
      host.advance(50);
    }
  }
}

// What a phone's status bar, camera cut-out, home indicator or gesture bar covers cannot be pressed: the
// design area, its popups and the turned video screen keep clear of it, at the whole screen's scale
// wherever that still fits.
TEST(ShellFlow, OnEveryEmulatedScreenTheDesignAreaAndItsPopupsStayInsideTheSafeArea) {
  for (const auto& profile : hosts::profileNames()) {
    SCOPED_TRACE(profile);
    hosts::HeadlessOptions options;
    options.profile = profile;
    hosts::HeadlessHost host(options);
    host.advance(1500);
    const rt::Stage& stage = host.stage();
    // Reads the size and insets at each call, so the same check serves after the stage is turned;
    // the 1e-6 allows for rounding.
    auto insideSafeArea = [&](const rt::Rect& r, const std::string& what) {
      const int w = stage.fullScreenWidth(), h = stage.fullScreenHeight();
      rt::ScreenInsets in = stage.safeAreaInsets();
      EXPECT_GE(r.x, in.left - 1e-6) << what;
      EXPECT_GE(r.y, in.top - 1e-6) << what;
      EXPECT_LE(r.x + r.width, w - in.right + 1e-6) << what;
      EXPECT_LE(r.y + r.height, h - in.bottom + 1e-6) << what;
    };
    auto designArea = [&](double w, double h) {
      const auto& root = Application::instance().container();
      rt::Point a = root->localToGlobal({0, 0}), b = root->localToGlobal({w, h});
      return rt::Rect{a.x, a.y, b.x - a.x, b.y - a.y};
    };
    const double W = stage.fullScreenWidth(), H = stage.fullScreenHeight();
    // The smaller ratio lets the whole design area fit: a screen 2 times its width and 3 times its
    // height gives a scale of 2.
    const double wholeScale = std::min(W / AppSizeManager::DEFAULT_WIDTH, H / AppSizeManager::DEFAULT_HEIGHT);
    rt::ScreenInsets in = stage.safeAreaInsets();
    // Asks whether the area, placed just under the top inset, ends above the bottom one. With H
    // 2000 and insets of 100 and 50, a height of 1800 fits (1900 <= 1950) but 1900 does not.
    const bool fitsWhole = in.top + AppSizeManager::DEFAULT_HEIGHT * wholeScale <= H - in.bottom;
    if (fitsWhole) {
      EXPECT_DOUBLE_EQ(Application::instance().container()->scaleX(), wholeScale);
    }
    insideSafeArea(designArea(AppSizeManager::DEFAULT_WIDTH, AppSizeManager::DEFAULT_HEIGHT), "portrait");

    screens().showPopup(PopupName::CONNECTION_POPUP);
    host.advance(50);
    // Bounds are taken against the stage here, not the parent, because the insets are measured on
    // the stage.
    insideSafeArea(screens().curPopup()->content()->getBounds(&stage), "popup");
    screens().hidePopup();

    Application::instance().sizeManager().setLandscapeSize();
    // Width and height change places, as the design area lies on its side.
    insideSafeArea(designArea(AppSizeManager::DEFAULT_HEIGHT, AppSizeManager::DEFAULT_WIDTH), "landscape");
    Application::instance().sizeManager().setPortraiteSize();
    // Turning to landscape and back must restore the very same scale.
    if (fitsWhole) {
      EXPECT_DOUBLE_EQ(Application::instance().container()->scaleX(), wholeScale);
    }
  }
}
