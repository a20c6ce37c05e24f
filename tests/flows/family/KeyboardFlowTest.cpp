// The desktop keyboard through the headless host's key step: Escape goes back or closes, Enter presses
// the default button, Tab walks the fields and buttons with a ring on the button in focus, the arrows
// step the member and the background.
#include "app/data/PopupName.hpp"
#include "app/data/ScreenName.hpp"
#include "runtime/display/Stage.hpp"
#include "runtime/text/TextField.hpp"
#include "tests/flows/family/FamilyKit.hpp"
#include "app/manager/KeyboardHelper.hpp"

namespace {

using namespace familykit;

class KeyboardFlow : public Flow {
 protected:
  // What has the keyboard's focus: the field typed into, else the button with the ring.
  std::string focused() const {
    if (auto* f = host->stage().focus()) return f->focusNode().name;
    auto button = app().keyboard().focusedButton();
    return button ? button->name : "";
  }
};

TEST_F(KeyboardFlow, TabWalksTheFormWithARingOnTheButtonAndEnterAndEscapeAnswerIt) {
  ASSERT_EQ(host->currentScreen(), "StartScreen");
  host->run("key Tab\nkey Tab\n");
  EXPECT_EQ(focused(), "btnNewAccount");
  host->screenshot(shot("keyboard-start"));
  // The ring lies just outside the button, in the palette's blue.
  rt::Rect r = app().keyboard().focusedButton()->getBounds(&host->stage());
  EXPECT_EQ(pixelAt({r.x + r.width / 2, r.y - 9 * app().container()->scaleY()}) & 0xFFFFFF, 0x2A8CC0u);
  // Offline here: the button's press answers with the connection popup, which Escape closes.
  host->run("key Enter\nexpect-popup ConnectionPopup\nkey Escape\nexpect-popup none\n");

  show(ScreenName::NEW_ACCOUNT_SCREEN);
  host->advance(1000);  // its buttons come a second after the fields
  std::vector<std::string> walk;
  for (int i = 0; i < 5; ++i) {
    host->key("Tab");
    walk.push_back(focused());
  }
  EXPECT_EQ(walk, (std::vector<std::string>{"btnBack", "txtEmail", "txtPassword", "btnContinue", "btnBack"}));
  host->run("key BackTab\nkey BackTab\nkey BackTab\n");
  EXPECT_EQ(focused(), "txtEmail");
  host->stage().textInput("sam@example.org");
  EXPECT_EQ(std::dynamic_pointer_cast<rt::TextField>(node("txtEmail"))->text(), "sam@example.org");
  host->key("Tab");
  EXPECT_EQ(focused(), "txtPassword");
  host->key("Enter");
  EXPECT_EQ(host->popups(), std::vector<std::string>{"EmptyFieldsPopup"});
  host->run("key Escape\nexpect-popup none\n");
  EXPECT_EQ(focused(), "txtPassword") << "the field gets its focus back when the popup closes";
  host->run("key Escape\nexpect-screen StartScreen\n");
}

TEST_F(KeyboardFlow, EscapeAndEnterAnswerPopupsButNotTheOneThatWaits) {
  show(ScreenName::MENU_SCREEN);
  for (const char* key : {"Escape", "Enter"}) {
    SCOPED_TRACE(key);
    app().screen().showPopup(PopupName::CONNECTION_POPUP);
    host->key(key);
    EXPECT_TRUE(host->popups().empty());
  }
  app().screen().showPopup(PopupName::CHOOSE_PHOTO_POPUP);
  host->run("key Enter\nexpect-popup ChoosePhotoPopup\nkey Escape\nexpect-popup none\n");
  app().screen().showPopup(PopupName::LOADING_POPUP);
  host->run("key Escape\nkey Enter\nexpect-popup LoadingPopup\n");
  app().screen().hidePopup();
  host->run("key Escape\nexpect-screen MenuScreen\n");
}

TEST_F(KeyboardFlow, ArrowsStepTheMemberAndTheBackgroundAndEscapeLeavesEachScreen) {
  givePhotos({2});
  data().setFingerNum(2);
  data().setFamilyMember(4);
  show(ScreenName::SET_MEMBER_SCREEN);
  host->run("key Right\nkey Right\nkey Left\nexpect-frame */mcIcon 5\nkey Escape\nexpect-screen SetFingersScreen\n");
  EXPECT_EQ(data().family().finger(2).member, 5) << "leaving stores the member on view, as every way out does";

  data().setBackground(1);
  show(ScreenName::SET_BACKGROUND_SCREEN);
  host->run("key Left\nexpect-frame */mcIcon 8\nkey Enter\nexpect-screen VideoMenuScreen\n");
  EXPECT_EQ(data().curBackgroundNum(), 8);
  show(ScreenName::SET_BACKGROUND_SCREEN);
  host->run("key Right\nkey Escape\nexpect-screen VideoMenuScreen\n");
  EXPECT_EQ(data().curBackgroundNum(), 8) << "Escape keeps the background chosen before";

  data().setFingerNum(3);
  data().setFingerImage(photo(300, 200, 0xFF336699));
  show(ScreenName::SET_PHOTO_SCREEN);
  host->run("key Escape\nexpect-screen SetFingersScreen\n");
  show(ScreenName::RECORD_VOICE_SCREEN);
  host->run("key Escape\nexpect-screen SetFingersScreen\n");
}

}  // namespace
