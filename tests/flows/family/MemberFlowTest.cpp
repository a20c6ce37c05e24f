// The member screen under the headless host: the finger's photo in the member's picture, the
// arrows through the seventeen members, and the member stored however the screen is left.
#include <utility>

#include "app/data/ScreenName.hpp"
#include "app/screen/SetMemberScreen.hpp"
#include "tests/flows/family/FamilyKit.hpp"

namespace {

using namespace familykit;

// Adds a way to open the member screen on a prepared finger and to read a node's place as one
// comparable pair.
class MemberFlow : public Flow {
 protected:
  // The member screen for finger n with a stored type and a photo of the given size.
  void showMember(int fingerNum, int type, int width = 168, int height = 200) {
    // Selects the finger first, since the member and the photo set next are stored on the current
    // finger.
    data().setFingerNum(fingerNum);
    data().setFamilyMember(type);
    data().setFingerImage(photo(width, height, 0xFF2E86DE));
    show(ScreenName::SET_MEMBER_SCREEN);
  }
  std::pair<double, double> position(const std::string& path) const { return {node(path)->x(), node(path)->y()}; }
};

// The expected x and y belong to the member arrived at, not the one left: both ways into member 3
// end at 243, 487. The wrap is tried at both ends, 1 to 17 and 17 to 1.
TEST_F(MemberFlow, ArrowsWrapAndTheWindowAndPhotoFollowEachMember) {
  const struct {
    int type;
    const char* arrow;
    int shows;
    double x, y;
  } cases[] = {{1, "btnLeft", 17, 248, 361}, {17, "btnRight", 1, 248, 361}, {2, "btnRight", 3, 243, 487},
               {3, "btnRight", 4, 248, 357}, {4, "btnLeft", 3, 243, 487},   {11, "btnRight", 12, 248, 370},
               {16, "btnRight", 17, 248, 361}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + c.arrow);
    showMember(2, c.type);
    EXPECT_EQ(frame("mcIcon"), c.type);
    host->tap("*/" + std::string(c.arrow));
    EXPECT_EQ(frame("mcIcon"), c.shows);
    EXPECT_EQ(position("mcImageMask"), (std::pair{c.x, c.y}));
    EXPECT_EQ(position("mcImagePlace"), (std::pair{c.x, c.y})) << "the photo goes with its window";
    EXPECT_EQ(data().family().finger(2).member, c.type) << "stepping stores nothing by itself";
    if (c.shows == 3) host->screenshot(shot("member-baby"));
    // Leaves by showing another screen, without Done or Back, so the member must be stored by the
    // act of leaving itself.
    show(ScreenName::SET_FINGERS_SCREEN);
    EXPECT_EQ(data().family().finger(2).member, c.shows) << "leaving stores the member on view";
  }
}

// Type 0 stands for no stored member. It must open as member 1, with that member's window place.
TEST_F(MemberFlow, AFingerWithoutAStoredTypeOpensOnTheFirstMember) {
  showMember(4, 0);
  EXPECT_EQ(frame("mcIcon"), 1);
  EXPECT_EQ(position("mcImageMask"), (std::pair{248.0, 361.0}));
}

// One even scale makes the photo cover the window: a 300 by 200 photo is fitted by height and
// overhangs sideways, a 200 by 300 one by width and overhangs in height.
TEST_F(MemberFlow, ThePhotoFillsTheWindowByItsShorterSideAndShowsInsideIt) {
  const struct {
    const char* shape;
    int width, height;
    bool byWidth;
  } cases[] = {{"landscape", 300, 200, false}, {"portrait", 200, 300, true}, {"square", 250, 250, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    showMember(1, 1, c.width, c.height);
    auto place = node("mcImagePlace");
    auto mask = node("mcImageMask");
    EXPECT_EQ(place->scaleX(), place->scaleY());
    if (c.byWidth) {
      EXPECT_NEAR(place->width(), mask->width(), 0.01);
      EXPECT_GT(place->height(), mask->height());
    } else {
      EXPECT_NEAR(place->height(), mask->height(), 0.01);
      // A square photo fitted by height must still cover the window's width; the small margin
      // allows for rounding.
      EXPECT_GE(place->width(), mask->width() - 0.01);
    }
    // This mask's origin is its top left corner, so the middle is half its size away, unlike the
    // fingertip masks, which are centred on their origin.
    const rt::Point middle = {mask->width() / 2, mask->height() / 2};
    EXPECT_EQ(pixelAt(onStage("mcImageMask", middle)), 0xFF2E86DEu) << "in the window";
    EXPECT_NE(pixelAt(onStage("mcImageMask", {mask->width() * 0.05, mask->height() * 0.05})), 0xFF2E86DEu)
        << "the window's corner is the member's picture, not the photo";
    if (c.width == 300) host->screenshot(shot("member-daddy"));
    show(ScreenName::VIDEO_MENU_SCREEN);
  }
}

// Two steps from member 5 give 7, which is stored on finger 5.
TEST_F(MemberFlow, DoneStoresTheMemberOnViewAndGoesOn) {
  showMember(5, 5);
  host->tap("*/btnRight");
  host->tap("*/btnRight");
  host->tap("*/btnDone");
  EXPECT_EQ(data().family().finger(5).member, 7);
  EXPECT_EQ(host->currentScreen(), "RecordVoiceScreen");
}

// Two steps left from 3 reach member 1, which is stored when the screen is left. The new photo
// must change only the picture.
TEST_F(MemberFlow, ASteppedMemberSurvivesANewPhoto) {
  showMember(3, 3);
  host->tap("*/btnLeft");
  host->tap("*/btnLeft");
  // A new photo is picked and framed: the screen is left and shown anew.
  show(ScreenName::SET_FINGERS_SCREEN);
  data().setFingerImage(photo(320, 240, 0xFF20BF6B));
  // Shown directly and not through showMember, which would store a type again and hide a lost
  // member.
  show(ScreenName::SET_MEMBER_SCREEN);
  EXPECT_EQ(frame("mcIcon"), 1);
  EXPECT_EQ(position("mcImagePlace"), (std::pair{248.0, 361.0}));
}

TEST_F(MemberFlow, AMemberPictureWithMoreFramesThanMembersNeverLeavesTheWindowTable) {
  data().setFingerNum(1);
  data().setFingerImage(photo(100, 100, 0xFF2E86DE));
  // The screen is made by hand, not through the screen manager, so that its picture can be altered
  // before init runs.
  auto screen = std::static_pointer_cast<SetMemberScreen>(ScreenName::SET_MEMBER_SCREEN->make());
  auto icon = std::static_pointer_cast<rt::Clip>(screen->content()->findByPath("mcIcon"));
  // Three frames more than the seventeen members: a wrap that trusted the frame count would land
  // on 20.
  icon->setTotalFrames(20);
  screen->init();
  EXPECT_EQ(screen->numMembers(), 17);
  auto left = screen->content()->findByPath("btnLeft");
  // The screen is not on the host's stage, so the click is dispatched straight to the button.
  rt::Event click("click");
  left->dispatch(click);
  EXPECT_EQ(icon->currentFrame(), 17) << "from the first member to the last one the table knows";
  // The test made this screen itself, so it also has to dispose of it.
  screen->dispose();
}

}  // namespace
