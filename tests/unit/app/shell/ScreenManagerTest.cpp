/*
 * Exercises the stacking of screens, popups and the dimmer as children of one root container.
 * Small screen classes with plain white boxes stand in for real content, and the tests read the
 * order, position and visibility of the children after each show or hide. Popups form a stack, in
 * which the dimmer moves to stay just below the top one. A global pointer lets a popup call the
 * manager from its own init, and a global list records the card's init and dispose.
 */
#include <gtest/gtest.h>

#include "app/abstract/Screen.hpp"
#include "app/data/PopupName.hpp"
#include "app/manager/ScreenManager.hpp"
#include "runtime/core/Loop.hpp"
#include "runtime/display/Shape.hpp"

namespace {

rt::ContainerPtr box(double w, double h) {
  auto content = std::make_shared<rt::Container>();
  auto shape = std::make_shared<rt::Shape>();
  shape->beginFill(0xFFFFFF);
  shape->drawRect(0, 0, w, h);
  shape->endFill();
  content->addChild(shape);
  return content;
}

// Set by the fixture for the length of one test, since screens are created from a class reference
// and get no manager passed in.
ScreenManager* manager = nullptr;
std::vector<std::string> events;

class CardPopup : public Screen {
 public:
  CardPopup() : Screen(box(400, 300)) {}
  void init() override {
    Screen::init();
    events.push_back("init card");
  }
  void dispose() override {
    Screen::dispose();
    events.push_back("dispose card");
  }
};

// Records no events, so the event list in the tests speaks of the card alone.
class OtherPopup : public Screen {
 public:
  OtherPopup() : Screen(box(100, 100)) {}
};

// Opens another popup from its own init: it must never be shown itself.
class ForwardingPopup : public Screen {
 public:
  ForwardingPopup() : Screen(box(50, 50)) {}
  void init() override {
    Screen::init();
    manager->showPopup(ScreenClass::of<OtherPopup>("OtherPopup"));
  }
};

class PlainScreen : public Screen {
 public:
  PlainScreen() : Screen(box(697, 1239)) {}
};

// A reference pairs a class with a name, and that name appears in the error texts checked below.
const ScreenClassRef CARD = ScreenClass::of<CardPopup>("CardPopup");
const ScreenClassRef OTHER = ScreenClass::of<OtherPopup>("OtherPopup");
const ScreenClassRef FORWARDING = ScreenClass::of<ForwardingPopup>("ForwardingPopup");
const ScreenClassRef PLAIN = ScreenClass::of<PlainScreen>("PlainScreen");

struct ScreenManagerTest : ::testing::Test {
  // The event list outlives each fixture, so it is emptied before a test adds to it.
  ScreenManagerTest() {
    manager = &screens;
    events.clear();
  }
  ~ScreenManagerTest() override { manager = nullptr; }
  std::size_t indexOf(const rt::NodePtr& n) { return root->getChildIndex(n.get()); }

  // Members are built in this order and destroyed in reverse: the loop exists before the manager
  // and outlives it, and the root is ready when the manager takes it.
  rt::Loop loop;
  rt::ContainerPtr root = std::make_shared<rt::Container>();
  ScreenManager screens{root};
};

}  // namespace

// Centring gives x = (697 - 400) / 2 = 148.5 and y = (1239 - 300) / 2 = 469.5. The dimmer is twice
// the design width, starting half a width to the left, and runs from y = -120 to 1539, which is
// 300 below the design area.
TEST_F(ScreenManagerTest, DimmerSitsDirectlyBeneathTheTopmostPopupAndLeavesWithTheLast) {
  screens.showScreen(PLAIN);
  screens.showPopup(CARD);
  auto dimmer = screens.popupBackground();
  auto card = screens.curPopup()->content();
  EXPECT_EQ(indexOf(dimmer) + 1, indexOf(card));
  EXPECT_DOUBLE_EQ(card->x(), 148.5) << "a 400 × 300 popup is centred on the design area";
  EXPECT_DOUBLE_EQ(card->y(), 469.5);
  rt::Rect dim = dimmer->getBounds(root.get());
  EXPECT_DOUBLE_EQ(dim.x, -348.5);
  EXPECT_DOUBLE_EQ(dim.width, 1394);
  EXPECT_DOUBLE_EQ(dim.y, -120) << "up under a notched phone's status bar";
  EXPECT_DOUBLE_EQ(dim.height, 1659) << "down to the bottom of the tallest phone";

  screens.showPopup(OTHER);
  auto other = screens.curPopup()->content();
  EXPECT_EQ(indexOf(dimmer) + 1, indexOf(other));
  EXPECT_LT(indexOf(card), indexOf(dimmer)) << "the lower popup is dimmed with the screen";
  EXPECT_FALSE(card->visible()) << "and unseen, so that only the top card's title reads";

  screens.hidePopup();
  // Code that needs the popup still open must look in popups(), as curPopup() is null here
  // although the card is showing.
  EXPECT_EQ(screens.curPopup(), nullptr) << "cleared even while a popup stays open";
  EXPECT_EQ(indexOf(dimmer) + 1, indexOf(card));
  EXPECT_TRUE(card->visible());
  screens.hidePopup();
  EXPECT_FALSE(root->hasChild(dimmer.get()));
  EXPECT_EQ(root->numChildren(), 1u);
  EXPECT_EQ(events, (std::vector<std::string>{"init card", "dispose card"}));
  screens.hidePopup();  // nothing open: nothing happens
  EXPECT_EQ(root->numChildren(), 1u);
}

TEST_F(ScreenManagerTest, PopupWhoseInitOpensAnotherIsDropped) {
  // The inner showPopup runs before the outer one has finished, so the manager has to notice on
  // return that its popup was overtaken.
  screens.showPopup(FORWARDING);
  ASSERT_EQ(screens.popups().size(), 1u);
  EXPECT_TRUE(screens.curPopup()->isInstanceOf(OTHER));
  EXPECT_EQ(root->numChildren(), 2u) << "the dimmer and the other popup only";
  screens.hidePopup();
  EXPECT_TRUE(screens.popups().empty());
  EXPECT_EQ(root->numChildren(), 0u);
}

TEST_F(ScreenManagerTest, ShowingWhatIsShownIsAnErrorThatChangesNothing) {
  screens.showScreen(PLAIN);
  auto shown = screens.curScreen();
  screens.showPopup(CARD);
  // The exception is caught by hand because its text is checked too; FAIL ends the test if nothing
  // is thrown.
  try {
    screens.showScreen(PLAIN);
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Screen PlainScreen is shown!");
  }
  try {
    screens.showPopup(CARD);
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Popup CardPopup is shown!");
  }
  EXPECT_EQ(screens.curScreen(), shown);
  EXPECT_EQ(screens.popups().size(), 1u);
}

TEST_F(ScreenManagerTest, PopupsStayOpenBeneathANewScreen) {
  screens.showScreen(PLAIN);
  screens.showPopup(CARD);
  auto card = screens.curPopup()->content();
  // The same class under another name counts as a different screen. It is added above the open
  // card, so the card remains in the stack but lies underneath.
  screens.showScreen(ScreenClass::of<OtherPopup>("AnotherScreen"));
  EXPECT_LT(indexOf(card), indexOf(screens.curScreen()->content()));
  EXPECT_EQ(screens.popups().size(), 1u);
}

TEST_F(ScreenManagerTest, BrokenStackIsRecoveredDownToTheScreen) {
  screens.showScreen(PLAIN);
  screens.showPopup(CARD);
  screens.showPopup(OTHER);
  auto card = screens.popups()[0]->content();
  root->removeChild(card);  // someone took the lower popup away
  // Hiding the top popup would normally put the dimmer beneath the card, which is no longer a
  // child of the root. The manager must then drop the remaining popups and the dimmer, and keep
  // the screen.
  screens.hidePopup();
  EXPECT_TRUE(screens.popups().empty());
  ASSERT_EQ(root->numChildren(), 1u);
  EXPECT_EQ(root->getChildAt(0), screens.curScreen()->content());
}

TEST_F(ScreenManagerTest, LoadingPopupIsPlacedByItsOriginAtTheDesignCentre) {
  screens.showPopup(PopupName::LOADING_POPUP);
  auto spinner = screens.curPopup()->content();
  // These are 697 / 2 and 1239 / 2 with no half size taken off, unlike the card at 148.5, because
  // the spinner's bars lie around its origin.
  EXPECT_DOUBLE_EQ(spinner->x(), 348.5);
  EXPECT_DOUBLE_EQ(spinner->y(), 619.5);
}
