// The hand screen under the headless host: hands, photos on the fingertips, the finger pressed,
// and Done, which saves the family once and moves on, or says that it could not.
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <vector>

#include "app/data/ScreenName.hpp"
#include "app/manager/SessionRepository.hpp"
#include "app/screen/SetFingersScreen.hpp"
#include "tests/flows/family/FamilyKit.hpp"

namespace {

using namespace familykit;
using Popups = std::vector<std::string>;

// The disk is full: no file may grow past a few bytes until this is gone.
class FullDisk {
 public:
  // Lowers the process-wide limit on file size, after saving the old one in _old, so a write past
  // 512 bytes fails for as long as the object lives.
  FullDisk() {
    // A write past the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets
    // the write return an error that the save can report.
    std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &_old);
    rlimit small = _old;
    // Only the soft limit drops. The hard limit stays as it was, so the destructor may raise the
    // soft one again without privileges.
    small.rlim_cur = 512;
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  // The limit goes back before the signal regains its default action, so no write in between can
  // end the test run.
  ~FullDisk() {
    ::setrlimit(RLIMIT_FSIZE, &_old);
    std::signal(SIGXFSZ, SIG_DFL);
  }

 private:
  rlimit _old{};
};

class FingersFlow : public Flow {
 protected:
  void showHand() { show(ScreenName::SET_FINGERS_SCREEN); }
  // Builds a numbered node name: finger(2, "mcFinger") gives "mcFinger2".
  std::string finger(int n, const char* what) const { return std::string(what) + std::to_string(n); }
};

TEST_F(FingersFlow, ANewFamilyShowsTheBareHandAndTheArrowToItsFirstFinger) {
  showHand();
  EXPECT_EQ(frame("mcHand"), 1);
  for (int n = 1; n <= 5; ++n) {
    SCOPED_TRACE(n);
    EXPECT_TRUE(shown(finger(n, "mcFinger")));
    EXPECT_EQ(node(finger(n, "mcFinger"))->alpha(), 1);
    EXPECT_FALSE(shown(finger(n, "mcFingerIcon")));
  }
  EXPECT_TRUE(shown("mcArrowAnim"));
  EXPECT_FALSE(shown("btnDone"));
  host->screenshot(shot("hand-new"));

  // The point is in the finger's own coordinates, and tapOn turns it into a stage point.
  tapOn("mcFinger2", {0, 0});
  EXPECT_FALSE(shown("mcArrowAnim")) << "gone with the first press";
  EXPECT_EQ(data().curFingerNum(), 2);
  // The press opened the photo popup, which is closed here so the test ends on the plain screen.
  app().screen().hidePopup();
}

// Hand 0 means none chosen yet. It is drawn as hand 1 and steps like it: right gives 2, left wraps
// to 3.
TEST_F(FingersFlow, ArrowsStepThroughTheThreeHandsAndWrap) {
  const struct {
    int hand;
    const char* arrow;
    int shows;
  } cases[] = {{0, "btnRight", 2}, {0, "btnLeft", 3}, {1, "btnLeft", 3}, {1, "btnRight", 2},
               {3, "btnRight", 1}, {3, "btnLeft", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.hand) + " " + c.arrow);
    data().resetFamily();
    if (c.hand) data().setHand(c.hand);
    showHand();
    EXPECT_EQ(frame("mcHand"), c.hand ? c.hand : 1);
    EXPECT_EQ(data().curHandNum(), c.hand) << "showing the screen chooses nothing";
    host->tap("*/" + std::string(c.arrow));
    EXPECT_EQ(frame("mcHand"), c.shows);
    EXPECT_EQ(data().curHandNum(), c.shows);
    show(ScreenName::VIDEO_MENU_SCREEN);
  }
}

// The row under the hand ticks each finger that has its photo; Done shows once all five have one.
TEST_F(FingersFlow, DoneShowsOnlyWhenEveryFingerHasAPhotoAndTheRowTicksEachOne) {
  const struct {
    std::initializer_list<int> fingers;
    bool done;
  } cases[] = {{{}, false}, {{1, 2, 3, 4}, false}, {{2, 3, 4, 5}, false}, {{1, 2, 3, 4, 5}, true}};
  // Four photos are tried once without the fifth finger and once without the first, so a check of
  // one end of the hand alone would not pass.
  for (const auto& c : cases) {
    data().resetFamily();
    givePhotos(c.fingers);
    showHand();
    EXPECT_EQ(shown("btnDone"), c.done) << c.fingers.size() << " photos";
    // The arrow is a hint for an untouched family: one photo is enough to remove it.
    EXPECT_EQ(shown("mcArrowAnim"), c.fingers.size() == 0);
    for (int n = 1; n <= 5; ++n) {
      const bool has = std::find(c.fingers.begin(), c.fingers.end(), n) != c.fingers.end();
      EXPECT_EQ(frame(finger(n, "mcPhotoMark")), has ? 2 : 1) << "finger " << n << ", " << c.fingers.size() << " photos";
    }
    // Two cases have four photos. The first finger in the list picks the one that lacks finger 5.
    if (c.fingers.size() == 4 && *c.fingers.begin() == 1) host->screenshot(shot("hand-four"));
    show(ScreenName::VIDEO_MENU_SCREEN);
  }
}

// The photo is scaled evenly until its shorter side measures 85. A 60 by 120 photo grows by 85/60
// to 85 by 170, and an 800 by 40 one by 85/40 to 1700 by 85; the overhang is cut by the mask.
TEST_F(FingersFlow, PhotosOfEveryShapeFillTheirFingertipAndAreClippedByIt) {
  // Each finger gets its own shape and colour, each finger its own member type.
  const struct {
    const char* shape;
    int width, height;
    std::uint32_t colour;
    double scaledWidth, scaledHeight;
  } cases[] = {{"tall", 60, 120, 0xFF2E86DE, 85, 170},
               {"wide", 300, 100, 0xFFE84393, 255, 85},
               {"square", 90, 90, 0xFF20BF6B, 85, 85},
               {"tall and large", 1200, 1600, 0xFFF7B731, 85, 113.33},
               {"wide and thin", 800, 40, 0xFF8854D0, 1700, 85}};
  for (int n = 1; n <= 5; ++n) {
    const auto& c = cases[n - 1];
    // The finger number comes first, because the photo and the member are stored on the current
    // finger.
    data().setFingerNum(n);
    data().setFingerImage(photo(c.width, c.height, c.colour));
    // Gives members 12 to 16, a different one for each finger, so an icon that took another
    // finger's member would show the wrong frame.
    data().setFamilyMember(n + 11);
  }
  data().setHand(2);
  showHand();
  host->screenshot(shot("hand-five-photos"));
  for (int n = 1; n <= 5; ++n) {
    const auto& c = cases[n - 1];
    SCOPED_TRACE(c.shape);
    auto holder = node(finger(n, "mcFingerImage"));
    auto mask = node(finger(n, "mcFingerMask"));
    auto image = std::static_pointer_cast<rt::Container>(holder)->getChildAt(0);
    // The scale sits on the holder, so the photo's drawn size is its pixel size times the holder's
    // scale.
    EXPECT_NEAR(c.width * holder->scaleX(), c.scaledWidth, 0.01);
    EXPECT_NEAR(c.height * holder->scaleY(), c.scaledHeight, 0.01);
    EXPECT_EQ(holder->rotation(), mask->rotation()) << "turned with its finger";
    EXPECT_EQ(node(finger(n, "mcFinger"))->alpha(), 0) << "the finger's drawing gives way";
    EXPECT_TRUE(shown(finger(n, "mcFingerIcon")));
    EXPECT_EQ(frame(finger(n, "mcFingerIcon")), n + 11);
    // The mask is invisible, yet the photo shows inside the fingertip and nowhere past it.
    const double rx = mask->width() / 2, ry = mask->getBounds(mask.get()).height / 2;
    const std::string m = finger(n, "mcFingerMask");
    // The mask's origin is its middle, so offsets are fractions of its half width and half height.
    EXPECT_EQ(pixelAt(onStage(m, {0, 0})), c.colour) << "the middle of the fingertip";
    EXPECT_EQ(pixelAt(onStage(m, {0, ry * 0.6})), c.colour) << "towards its lower edge";
    EXPECT_EQ(pixelAt(onStage(m, {-rx * 0.6, 0})), c.colour) << "towards its side";
    // Each coordinate alone is within its radius, but for an ellipse 0.85² + 0.85² = 1.445 is more
    // than 1, so the point is outside. It tells a rounded mask from a rectangular one.
    EXPECT_NE(pixelAt(onStage(m, {rx * 0.85, ry * 0.85})), c.colour) << "past the outline, inside the photo's box";
    EXPECT_NE(pixelAt(onStage(m, {0, ry * 1.6})), c.colour) << "below the fingertip";
  }
}

TEST_F(FingersFlow, APressAnywhereOnAFingerEditsThatFinger) {
  // Finger 3 has a photo, so its own drawing is at alpha 0 and the press must work on it all the
  // same.
  givePhotos({3});
  showHand();
  for (int n = 1; n <= 5; ++n) {
    for (rt::Point at : {rt::Point{0, 0}, rt::Point{20, -30}, rt::Point{0, 110}}) {
      SCOPED_TRACE("finger " + std::to_string(n) + " at " + std::to_string(at.y));
      // Starts from another finger, 5 for finger 1 and otherwise 1, so the check below cannot pass
      // on a number left from before.
      data().setFingerNum(n == 1 ? 5 : 1);
      tapOn(finger(n, "mcFinger"), at);
      EXPECT_EQ(data().curFingerNum(), n);
      EXPECT_EQ(host->popups(), std::vector<std::string>{"ChoosePhotoPopup"}) << "the press asks for its photo";
      app().screen().hidePopup();
    }
  }
}

TEST_F(FingersFlow, TheVideoMenuShowsTheHandScreenOnce) {
  show(ScreenName::VIDEO_MENU_SCREEN);
  host->tap("*/btnPhotos");
  EXPECT_EQ(host->currentScreen(), "SetFingersScreen");
  EXPECT_EQ(app().screen().container()->numChildren(), 1u) << "one screen, no popup";
  // A second more lets any delayed step run, to show that nothing replaces the screen later.
  host->advance(1000);
  EXPECT_EQ(host->currentScreen(), "SetFingersScreen");
}

// The save waits 200 ms after the press, which lets the loading popup reach the stage first. The
// test stops at 190 ms to see nothing written, then takes the last 10 ms.
TEST_F(FingersFlow, DoneSavesOnceAfterTheLoadingPopupHasBeenDrawnAndGoesToTheVideoMenu) {
  givePhotos({1, 2, 3, 4, 5});
  showHand();
  host->tap("*/btnDone");
  EXPECT_EQ(host->popups(), Popups{"LoadingPopup"});
  host->screenshot(shot("hand-saving"));
  host->advance(190);
  EXPECT_EQ(countLog("Saving session..."), 0) << "not before 200 ms";
  EXPECT_TRUE(Application::instance().repository().sessions().empty());
  host->advance(10);
  EXPECT_EQ(countLog("Session saved"), 1);
  EXPECT_TRUE(host->popups().empty());
  EXPECT_EQ(host->currentScreen(), "VideoMenuScreen");
  EXPECT_EQ(Application::instance().repository().sessions().size(), 1u);
  // Long after the save, the count must still be one: no timer is left that saves again.
  host->advance(1000);
  EXPECT_EQ(countLog("Saving session..."), 1);
}

TEST_F(FingersFlow, BackKeepsTheEditsAndWritesNothing) {
  givePhotos({1, 2, 3, 4, 5});
  showHand();
  // No hand was chosen, so this steps from the first to hand 2, an edit to look for after Back.
  host->tap("*/btnRight");
  host->tap("*/btnBack");
  EXPECT_EQ(host->currentScreen(), "VideoMenuScreen");
  EXPECT_EQ(countLog("Saving session..."), 0);
  EXPECT_TRUE(Application::instance().repository().sessions().empty());
  EXPECT_TRUE(data().isFingersSet());
  EXPECT_EQ(data().curHandNum(), 2);
  host->tap("*/btnPhotos");
  EXPECT_TRUE(shown("btnDone")) << "the edits wait for a later Done";
}

TEST_F(FingersFlow, AStoreThatCannotBeWrittenSaysSoAndLeavesDoneLive) {
  givePhotos({1, 2, 3, 4, 5});
  showHand();
  {
    // The press and the 200 ms wait both belong in this block, since the write happens only at the
    // end of the wait.
    FullDisk full;
    host->tap("*/btnDone");
    host->advance(200);
  }
  EXPECT_EQ(host->popups(), Popups{"FamilyNotSavedPopup"}) << "the loading popup is gone";
  EXPECT_EQ(host->currentScreen(), "SetFingersScreen");
  EXPECT_EQ(countLog("Session saved"), 0);
  host->screenshot(shot("hand-not-saved"));
  host->tap("*/btnOK");
  EXPECT_TRUE(host->popups().empty());
  EXPECT_TRUE(shown("btnDone"));

  // The limit is lifted by now, so the same button goes through the whole save again.
  host->tap("*/btnDone");
  host->advance(200);
  EXPECT_EQ(countLog("Session saved"), 1) << "tried again with room on the disk";
  EXPECT_EQ(host->currentScreen(), "VideoMenuScreen");
  // Exactly one session: the failed attempt left none behind in the repository.
  EXPECT_EQ(Application::instance().repository().sessions().size(), 1u);
}

}  // namespace
