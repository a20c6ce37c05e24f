// The video-ready popup over the video menu: the first-video stamp, the buttons of each platform and
// the gallery, under the headless host's virtual clock.
#include <cmath>
#include <limits>

#include "ShareKit.hpp"
#include "app/abstract/FamilySession.hpp"
#include "app/manager/SessionRepository.hpp"
#include "app/popup/VideoSavedPopup.hpp"
#include "runtime/core/Files.hpp"
#include "runtime/layout/Layout.hpp"
#include "runtime/text/TextField.hpp"

namespace {
using namespace share_test;

// Stands for a record that has no video time yet; NaN equals nothing, itself included, so such
// times are compared through sameTime or tested with std::isnan.
constexpr double UNSET = std::numeric_limits<double>::quiet_NaN();
// Lies below the 1.7e12 from which start() runs the clock, so a record stamped again by mistake
// could not still hold this value.
constexpr double EARLIER = 1.6e12;

bool sameTime(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// Opening the popup is what stamps, so the record's time is set before it: an unset time becomes
// shownAt, a set one stays, and a family never saved has no record at all.
TEST_F(ShareFlow, OnlyTheFirstVideoOfASavedFamilyIsStampedAndWarnedOf) {
  const double laidOutY = rt::Layout::load("popup_video_ready")->instantiate()->findByPath("btnSaveAndShare")->y();
  struct Case {
    const char* what;
    bool saved;
    double videoTime;  // the record's before the popup
    bool stamped;
  } cases[] = {
      {"the first video of a saved family", true, UNSET, true},
      {"a video of a family that had one", true, EARLIER, false},
      {"a video of a family never saved", false, UNSET, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start({});
    if (c.saved) {
      saveFamily();
      Application::instance().repository().getCurSession()->videoTime = c.videoTime;
    }
    makeVideo();
    showVideoReady();
    auto record = Application::instance().repository().getCurSession();
    ASSERT_EQ(record != nullptr, c.saved);
    if (record) {
      // Exact equality works because showVideoReady() reads the clock just before it opens the
      // popup, and virtual time moves only later, in its advance(50).
      EXPECT_TRUE(sameTime(record->videoTime, c.stamped ? shownAt : c.videoTime));
    }
    EXPECT_EQ(shown("mcWarning"), c.stamped);
    EXPECT_FALSE(node("mcWarning")->mouseEnabled());
    EXPECT_EQ(node("btnSaveAndShare")->y(), laidOutY - (c.stamped ? 40 : 0));
    if (!c.stamped) continue;
    host->screenshot(shot("video-ready-first-video"));

    // The saved families show its countdown from now on.
    host->tap("*/btnOK");
    EXPECT_TRUE(host->popups().empty());
    EXPECT_EQ(host->currentScreen(), "VideoMenuScreen");
    app().screen().showScreen(ScreenName::MENU_SCREEN);
    host->tap("*/btnPlay");
    // With the 50 ms of showVideoReady() this makes at least 1050 ms since the stamp: 24 hours
    // less 1.05 s is 23:59:58.95, and the countdown drops the fraction.
    host->advance(1000);
    EXPECT_TRUE(shown("btnSession1/txtExpiresTime"));
    // A second and a little more after the stamp.
    EXPECT_EQ(std::static_pointer_cast<rt::TextField>(node("btnSession1/txtExpiresTime"))->text(), "23:59:58");
  }
}

// A phone may end an app in the background without warning: the stamp must be on disk by then.
TEST_F(ShareFlow, TheStampIsKeptWhenTheAppIsEndedInTheBackground) {
  TempFolder running, afterwards;
  start(Start().storage(running.path));
  saveFamily();
  makeVideo();
  showVideoReady();
  const double stamp = Application::instance().repository().getCurSession()->videoTime;
  ASSERT_FALSE(std::isnan(stamp));
  // Going to the background is the last chance to write. The copy below is taken while this host
  // still lives, so a stamp saved only as the host is torn down would be absent from it.
  host->services().life.setActive(false);
  host->loop().runPending();
  // What the phone keeps of the app's storage when it ends the app now.
  fs::copy(running.path, afterwards.path, fs::copy_options::recursive | fs::copy_options::overwrite_existing);

  start(Start().storage(afterwards.path));
  ASSERT_EQ(Application::instance().repository().sessions().size(), 1u);
  EXPECT_EQ(Application::instance().repository().sessions()[0]->videoTime, stamp);
}

TEST_F(ShareFlow, SaveAndShareRevealsThePlatformsButtons) {
  const std::vector<std::string> buttons{"btnGalleryAndroid", "btnGalleryIOS", "btnFacebookIOS", "btnInstagramIOS"};
  struct Case {
    const char* profile;
    std::vector<bool> revealed;  // by the order of buttons
  } cases[] = {
      {"iphone", {false, true, true, true}},
      {"ipad", {false, true, true, true}},
      {"android-phone", {true, false, false, false}},
      {"desktop", {true, false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    start(Start().on(c.profile));
    // A saved family without an earlier video makes the warning appear, which lets the case check
    // that the reveal hides it again.
    saveFamily();
    makeVideo();
    showVideoReady();
    for (const auto& b : buttons) EXPECT_FALSE(shown(b)) << b << " before the reveal";
    ASSERT_TRUE(shown("mcWarning"));
    host->tap("*/btnSaveAndShare");
    EXPECT_FALSE(shown("btnSaveAndShare"));
    EXPECT_FALSE(shown("mcWarning"));
    EXPECT_TRUE(shown("btnOK"));
    for (std::size_t i = 0; i < buttons.size(); ++i) EXPECT_EQ(shown(buttons[i]), c.revealed[i]) << buttons[i];
    if (c.profile == std::string("iphone") || c.profile == std::string("desktop"))
      host->screenshot(shot(std::string("video-ready-revealed-") + c.profile));
  }
}

// The gallery button is used once: a second press meets a disabled button and saves nothing more.
TEST_F(ShareFlow, TheGalleryGetsTheVideoOnceOnEveryPlatform) {
  struct Case {
    const char* profile;
    const char* button;
    bool saysWhere;  // a desktop's gallery is a folder: the message names the file
  } cases[] = {{"desktop", "btnGalleryAndroid", true}, {"android-phone", "btnGalleryAndroid", false}, {"iphone", "btnGalleryIOS", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    // The gallery folder belongs to the fixture and outlives each host, so a video left by the
    // previous case would spoil the count of one below.
    for (const auto& old : galleryVideos()) fs::remove(old);
    start(Start().on(c.profile));
    makeVideo();
    showVideoReady();
    host->tap("*/btnSaveAndShare");
    host->tap(std::string("*/") + c.button);
    host->advance(50);
    EXPECT_EQ(host->popups(), (Popups{"VideoReadyPopup", "VideoSavedPopup"}));
    EXPECT_EQ(logged("onVideoSavedToGallery"), 1);
    ASSERT_EQ(galleryVideos().size(), 1u);
    EXPECT_EQ(fs::file_size(galleryVideos()[0]), fs::file_size(host->dataDir() / VideoConvertionHelper::VIDEO_PATH));
    EXPECT_EQ(shown("txtWhere"), c.saysWhere);
    if (c.saysWhere) {
      auto where = std::static_pointer_cast<rt::TextField>(node("txtWhere"))->text();
      EXPECT_TRUE(where.ends_with(galleryVideos()[0].filename().string())) << where;
      host->screenshot(shot("video-saved-desktop"));
    }
    host->tap("*/btnOK");
    EXPECT_TRUE(disabled(c.button));
    host->tap(std::string("*/") + c.button);
    host->advance(1000);
    EXPECT_EQ(host->popups(), Popups{"VideoReadyPopup"});
    EXPECT_EQ(galleryVideos().size(), 1u);
  }
}

// A gallery that refuses says so and lets the user try again; one that does not answer ends the
// wait when the user comes back to the app, and is given up on after a while.
TEST_F(ShareFlow, AGalleryThatFailsOrDoesNotAnswerLeavesNoLoadingPopupForEver) {
  // Hides the fixture's gallery folder inside this test, while galleryVideos() still reads that
  // folder. The chained calls return a reference to a temporary, and the auto return type copies
  // it before the temporary ends.
  auto gallery = [](const char* answer) {
    return Start().on("android-phone").edit([answer](rt::EmulatedDevice& p) { p.galleryAnswer = answer; });
  };
  auto pressGallery = [&] {
    host->tap("*/btnGalleryAndroid");
    host->advance(50);
  };

  SCOPED_TRACE("the gallery refuses");
  start(gallery("error"));
  makeVideo();
  showVideoReady();
  host->tap("*/btnSaveAndShare");
  pressGallery();
  EXPECT_EQ(host->popups(), (Popups{"VideoReadyPopup", "GalleryErrorPopup"}));
  host->screenshot(shot("gallery-error"));
  host->tap("*/btnOK");
  EXPECT_TRUE(enabled("btnGalleryAndroid"));
  pressGallery();
  EXPECT_EQ(host->popups(), (Popups{"VideoReadyPopup", "GalleryErrorPopup"})) << "it can be tried again";
  EXPECT_EQ(logged("onVideoSavedToGallery"), 0);
  EXPECT_TRUE(galleryVideos().empty());

  SCOPED_TRACE("the gallery never answers");
  start(gallery("never"));
  makeVideo();
  showVideoReady();
  host->tap("*/btnSaveAndShare");
  pressGallery();
  host->advance(10000);
  EXPECT_EQ(host->popups(), (Popups{"VideoReadyPopup", "LoadingPopup"}));
  leaveAndReturn();
  EXPECT_EQ(host->popups(), Popups{"VideoReadyPopup"}) << "coming back ends the wait";
  // Coming back closes the loading popup, but the request is still open, so the button stays
  // disabled until the timeout below.
  EXPECT_TRUE(disabled("btnGalleryAndroid"));
  // More than ten seconds have passed since the press, so a further full timeout runs past its
  // end; the return to the app must not have cancelled it.
  host->advance(VideoConvertionHelper::GALLERY_TIMEOUT_MS);
  EXPECT_EQ(host->popups(), (Popups{"VideoReadyPopup", "GalleryErrorPopup"}));
  host->tap("*/btnOK");
  EXPECT_TRUE(enabled("btnGalleryAndroid"));

  SCOPED_TRACE("the gallery answers after the wait has ended");
  pressGallery();
  leaveAndReturn();
  // Plays the part of a late reply: this gallery never answers, so the status event is dispatched
  // by hand on the encoder. The loading popup is already gone by then, and the success message
  // must not close the video-ready popup in its place.
  rt::Event saved("status");
  saved.code = "gallery_saved";
  host->services().encoder.dispatch(saved);
  host->advance(50);
  EXPECT_EQ(host->popups(), (Popups{"VideoReadyPopup", "VideoSavedPopup"})) << "the video-ready popup stays";

  SCOPED_TRACE("the gallery answers after the popup was closed");
  start(gallery("never"));
  makeVideo();
  showVideoReady();
  host->tap("*/btnSaveAndShare");
  pressGallery();
  leaveAndReturn();
  host->tap("*/btnOK");
  ASSERT_TRUE(host->popups().empty());
  // Both late endings are tried, first the timeout and then the reply: closing the popup must have
  // cut off each of them.
  host->advance(VideoConvertionHelper::GALLERY_TIMEOUT_MS);
  host->services().encoder.dispatch(saved);
  host->advance(50);
  EXPECT_TRUE(host->popups().empty()) << "nothing reaches a closed popup";
  EXPECT_EQ(logged("onVideoSavedToGallery"), 0);
}

}  // namespace

namespace {

TEST_F(ShareFlow, TheTelevisionPlaysTheMadeVideoFromAPressAndStopsForTheButtons) {
  start({});
  makeVideo();
  showVideoReady();
  auto fill = node("mcProgress/mcProgressFill");
  EXPECT_TRUE(shown("mcPlaySign")) << "it starts paused";
  EXPECT_TRUE(shown("mcProgress"));
  EXPECT_EQ(fill->scaleX(), 0);
  const auto poster = host->stage().render().getPixels();

  host->tap("*/mcScreen");
  EXPECT_FALSE(shown("mcPlaySign"));
  host->advance(250);
  // Strictly between 0 and 1: playback has begun, and 250 ms must be less than the length of the
  // made video. A shorter video would reach its end here and break the upper bound.
  EXPECT_GT(fill->scaleX(), 0);
  EXPECT_LT(fill->scaleX(), 1);
  const double playedTo = fill->scaleX();
  host->screenshot(shot("video-ready-playing"));
  EXPECT_NE(host->stage().render().getPixels(), poster) << "the video's picture is on the television";

  host->tap("*/mcScreen");
  EXPECT_TRUE(shown("mcPlaySign"));
  host->advance(500);
  EXPECT_EQ(fill->scaleX(), playedTo) << "paused where it was";

  // Starts it again, so that the next press has a playing video to stop.
  host->tap("*/mcScreen");
  host->tap("*/btnSaveAndShare");
  EXPECT_TRUE(shown("mcPlaySign")) << "Save & share stops it";
  host->tap("*/btnOK");
  EXPECT_TRUE(host->popups().empty());
}

// The home folder becomes ~ only when it ends at a folder boundary, so /home/annie is no part of
// /home/ann. A long path loses its middle folders to one ellipsis, but the file name stays whole,
// even one of 84 characters.
TEST(VideoSavedPopup, AFileIsNamedAsItsOwnerKnowsIt) {
  const std::string home = "/home/ann";
  struct Case {
    std::string file, shown;
  } cases[] = {
      {"/home/ann/Videos/Quillaby 1.mp4", "~/Videos/Quillaby 1.mp4"},
      {"/home/annie/Videos/Quillaby 1.mp4", "/home/annie/Videos/Quillaby 1.mp4"},
      {"/home/ann/Videos/a/very/deep/folder/of/many/levels/Quillaby 2027-01-02.mp4",
       "~/Videos/a/very/deep/\u2026/Quillaby 2027-01-02.mp4"},
      {"/srv/" + std::string(80, 'x') + ".mp4", "\u2026/" + std::string(80, 'x') + ".mp4"},
  };
  for (const auto& c : cases) EXPECT_EQ(VideoSavedPopup::shownPath(c.file, home), c.shown) << c.file;
  // A home of / starts every absolute path, so replacing it would put ~ before all of them; the
  // path stays as it is.
  EXPECT_EQ(VideoSavedPopup::shownPath("/root/Videos/x.mp4", "/"), "/root/Videos/x.mp4");
}

TEST_F(ShareFlow, AVideoThatCannotBeReadLeavesTheTelevisionAsDrawn) {
  start({});
  makeVideo();
  const auto video = rt::files::resolve(data().curSavedVideoURL());
  // Cut after the video was made and before the popup opens: the file exists and its path is
  // known, but two thirds of its content are gone.
  fs::resize_file(video, fs::file_size(video) / 3);
  showVideoReady();
  EXPECT_FALSE(shown("mcPlaySign"));
  EXPECT_FALSE(shown("mcProgress"));
  EXPECT_GT(logged("The video cannot be played here"), 0);
  EXPECT_TRUE(shown("btnSaveAndShare"));
  host->tap("*/mcScreen");
  EXPECT_EQ(host->popups(), Popups{"VideoReadyPopup"});
}

}  // namespace
