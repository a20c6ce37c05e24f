#include <gtest/gtest.h>

#include "runtime/display/Stage.hpp"
#include "runtime/layout/Layout.hpp"
#include "runtime/text/TextField.hpp"
#include "tests/unit/runtime/layout/LayoutTestSupport.hpp"

// A laid-out screen on a real stage: pointers focus input fields, typing reaches them, and the
// stage's renderer draws artwork and text where the layout put them.
TEST(LayoutOnStage, InputFieldsTakeFocusAndTypingAndAreDrawn) {
  auto stage = std::make_shared<rt::Stage>(697, 1239);
  auto root = layout_test::fixture("sample.svg")->instantiate();
  stage->addChild(root);
  auto email = std::dynamic_pointer_cast<rt::TextField>(root->getChildByName("txtEmail"));
  ASSERT_TRUE(email);
  std::vector<std::string> heard;
  email->on("focusIn", [&](rt::Event&) {
    heard.push_back("in");
    rt::TextFormat typed = email->textFormat();
    typed.color = 0x000000;
    email->setTextFormat(typed);
    email->setText("");
  });
  email->on("focusOut", [&](rt::Event&) { heard.push_back("out"); });

  stage->pointerDown(1, 300, 755);
  stage->pointerUp(1, 300, 755);
  EXPECT_EQ(stage->focus(), static_cast<rt::InputTarget*>(email.get()));
  stage->textInput("anna@family.orgg");
  stage->keyDown("Backspace");
  EXPECT_EQ(email->text(), "anna@family.org");

  const rt::Image& pic = stage->render();
  int dark = 0;
  for (int y = 720; y < 790; ++y)
    for (int x = 99; x < 598; ++x) dark += (pic.getPixel32(x, y) & 0xFFFFFF) < 0x404040;
  EXPECT_GT(dark, 200) << "the typed text, in black, inside the field's box";
  EXPECT_EQ(pic.getPixel32(20, 1230) & 0xFFFFFF, 0x6CBF4Fu) << "the background artwork";

  // The static title takes no focus: pressing it leaves the field.
  stage->pointerDown(1, 348, 230);
  stage->pointerUp(1, 348, 230);
  EXPECT_EQ(stage->focus(), nullptr);
  EXPECT_EQ(heard, (std::vector<std::string>{"in", "out"}));
  EXPECT_FALSE(email->hasFocus());
}
