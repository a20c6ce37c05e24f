// Posting the video through the Facebook and Instagram apps on an emulated iPhone, whose share
// extension records what it is asked and hands the user over to the other app.
#include "ShareKit.hpp"
#include "app/extensions/social/IVideoShareExtension.hpp"
#include "app/manager/StageManager.hpp"
#include "app/popup/VideoReadyPopup.hpp"

namespace {
using namespace share_test;

constexpr double HAND_OVER_MS = 2500;  // the iPhone profile's

std::string descriptor(const hosts::HeadlessHost& host) {
  return (host.dataDir() / "videos/video.mp4").string() + "|native|video/mp4|Video_Test";
}

class SharingFlow : public ShareFlow {
 protected:
  // The iPhone with a made video and the sharing buttons showing.
  void reveal(Start s = Start()) {
    start(s.on("iphone"));
    makeVideo();
    showVideoReady();
    host->tap("*/btnSaveAndShare");
  }
  const std::vector<hosts::RecordingShareSide::Call>& calls() const { return host->shareSide()->calls(); }
};

// Before anything is handed over: no network, no app, no video. The button stays usable.
TEST_F(SharingFlow, ASharePressThatCannotGoAheadSaysWhyAndKeepsTheButton) {
  struct Case {
    const char* what;
    const char* button;
    Start start;
    bool video;
    Popups popups;
  } cases[] = {
      {"Facebook offline", "btnFacebookIOS", Start().offline(), true, {"VideoReadyPopup", "ConnectionPopup"}},
      {"Instagram offline", "btnInstagramIOS", Start().offline(), true, {"VideoReadyPopup", "ConnectionPopup"}},
      {"no Facebook app", "btnFacebookIOS", Start().edit([](rt::EmulatedDevice& p) { p.installedApps = {"instagram"}; }),
       true, {"VideoReadyPopup", "FacebookInstalledPopup"}},
      {"no Instagram app", "btnInstagramIOS", Start().edit([](rt::EmulatedDevice& p) { p.installedApps = {"fb"}; }),
       true, {"VideoReadyPopup", "InstagramInstalledPopup"}},
      {"no video yet", "btnFacebookIOS", Start(), false, {"VideoReadyPopup"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Start s = c.start;
    start(s.on("iphone"));
    if (c.video) makeVideo();
    showVideoReady();
    host->tap("*/btnSaveAndShare");
    host->tap(std::string("*/") + c.button);
    host->advance(50);
    EXPECT_EQ(host->popups(), c.popups);
    EXPECT_TRUE(calls().empty());
    if (c.popups.size() > 1) host->tap("*/btnOK");
    EXPECT_TRUE(enabled(c.button));
  }
}

TEST_F(SharingFlow, InstagramGetsTheVideoAndTheWaitEndsWhenTheUserIsBack) {
  reveal();
  host->tap("*/btnInstagramIOS");
  EXPECT_EQ(host->popups(), (Popups{"VideoReadyPopup", "LoadingPopup"}));
  EXPECT_FALSE(app().stageManager().isActivated()) << "the user is in the other app";
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls()[0].function, "sendInstagram");
  EXPECT_EQ(calls()[0].args, (std::vector<rt::NativeArg>{std::vector<std::string>{descriptor(*host)}}));
  EXPECT_EQ(logged("shareInstagram"), 1);

  host->advance(HAND_OVER_MS + 50);
  EXPECT_TRUE(app().stageManager().isActivated());
  EXPECT_EQ(host->popups(), Popups{"VideoReadyPopup"});
  EXPECT_TRUE(disabled("btnInstagramIOS"));
  host->screenshot(shot("video-ready-after-instagram"));
  host->advance(VideoReadyPopup::SHARE_WAIT_TIME);
  EXPECT_EQ(host->popups(), Popups{"VideoReadyPopup"}) << "the timer closes nothing else";
}

TEST_F(SharingFlow, FacebookGetsTheMessageAndTheVideoAndTheWaitEndsAfterAWhileWhenTheUserStaysAway) {
  reveal(Start().edit([](rt::EmulatedDevice& p) { p.shareHandOverMs = 0; }));
  host->tap("*/btnFacebookIOS");
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls()[0].function, "composeFacebook");
  EXPECT_EQ(calls()[0].args,
            (std::vector<rt::NativeArg>{std::string("Test FB"), std::vector<std::string>{descriptor(*host)}}));
  host->advance(VideoReadyPopup::SHARE_WAIT_TIME - 50);
  EXPECT_EQ(host->popups(), (Popups{"VideoReadyPopup", "LoadingPopup"}));
  host->advance(50);
  EXPECT_EQ(host->popups(), Popups{"VideoReadyPopup"});
  EXPECT_TRUE(disabled("btnFacebookIOS"));
  EXPECT_TRUE(enabled("btnInstagramIOS"));
}

// Once the popup is closed its wait touches nothing: not a loading popup someone else opened.
TEST_F(SharingFlow, TheShareWaitEndsWithThePopup) {
  reveal(Start().edit([](rt::EmulatedDevice& p) { p.shareHandOverMs = 0; }));
  host->tap("*/btnFacebookIOS");
  host->advance(1000);
  host->services().life.setActive(true);
  host->loop().runPending();
  host->tap("*/btnOK");
  ASSERT_TRUE(host->popups().empty());
  app().screen().showPopup(PopupName::LOADING_POPUP);
  host->advance(VideoReadyPopup::SHARE_WAIT_TIME);
  EXPECT_EQ(host->popups(), Popups{"LoadingPopup"});
}

// An iPhone whose share extension is missing: one ERROR as the popup opens, then the buttons reach
// nothing, not even a native side that turns up later, and nothing hangs.
TEST_F(SharingFlow, AMissingExtensionIsReportedOnceAndLaterCallsReachNothing) {
  reveal(Start().edit([](rt::EmulatedDevice& p) { p.nativeExtensions.clear(); }));
  ASSERT_EQ(host->shareSide(), nullptr);
  EXPECT_EQ(logged("Error: "), 1);
  auto late = std::make_shared<hosts::RecordingShareSide>(host->services().life, HAND_OVER_MS);
  rt::native::registerSide(IVideoShareExtension::EXTENSION_ID, late);
  host->tap("*/btnFacebookIOS");
  host->advance(VideoReadyPopup::SHARE_WAIT_TIME);
  rt::native::unregisterSide(IVideoShareExtension::EXTENSION_ID);
  EXPECT_TRUE(late->calls().empty());
  EXPECT_EQ(logged("shareFacebook"), 1);
  EXPECT_EQ(host->popups(), Popups{"VideoReadyPopup"});
  EXPECT_EQ(logged("Error: "), 1);
}

}  // namespace
