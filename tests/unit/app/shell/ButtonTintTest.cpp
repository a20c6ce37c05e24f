/*
 * Drives a screen with two white buttons through pointer events and checks the tint both on the
 * button and in the rendered pixel. The screen is initialised before its content joins the stage,
 * and disposed of while still on it.
 */
#include <gtest/gtest.h>

#include "app/abstract/Screen.hpp"
#include "runtime/core/Loop.hpp"
#include "runtime/display/Shape.hpp"
#include "runtime/display/Stage.hpp"

namespace {
// The buttons cover x 0 to 200 and 300 to 500, so presses at x = 100 and 400 with y = 50 land in
// their middles.
rt::ContainerPtr layoutWithButtons() {
  auto content = std::make_shared<rt::Container>();
  for (auto [name, x] : {std::pair{"btnGo", 0.0}, std::pair{"btnOff", 300.0}}) {
    auto button = std::make_shared<rt::Container>();
    button->name = name;
    auto face = std::make_shared<rt::Shape>();
    face->beginFill(0xFFFFFF);
    face->drawRect(0, 0, 200, 100);
    face->endFill();
    button->addChild(face);
    button->setX(x);
    content->addChild(button);
  }
  return content;
}

class ButtonsScreen : public Screen {
 public:
  ButtonsScreen() : Screen(layoutWithButtons()) {}
};
}  // namespace

TEST(ButtonTint, GoldenWhilePressedPlainAfterAndNoneWhenInputIsOff) {
  rt::Loop loop;
  rt::Stage stage(697, 1239);
  auto screen = std::make_shared<ButtonsScreen>();
  screen->init();
  stage.addChild(screen->content());
  auto go = screen->content()->getChildByName("btnGo");
  auto off = screen->content()->getChildByName("btnOff");
  off->setMouseEnabled(false);

  stage.pointerDown(1, 100, 50);
  EXPECT_EQ(go->colorTransform(), Screen::MOUSE_OVER_COLOR);
  EXPECT_EQ(stage.render().getPixel32(100, 50) & 0xFFFFFF, 0xFFC600u) << "a white button turns golden";
  stage.pointerUp(1, 100, 50);
  EXPECT_TRUE(go->colorTransform().isIdentity());
  EXPECT_EQ(stage.render().getPixel32(100, 50) & 0xFFFFFF, 0xFFFFFFu);

  stage.pointerDown(2, 400, 50);
  EXPECT_TRUE(off->colorTransform().isIdentity()) << "a button whose input is off keeps its look";
  stage.pointerUp(2, 400, 50);

  // The content stays on the stage, so the last press still meets the button and only the missing
  // tint shows that dispose worked.
  screen->dispose();
  stage.pointerDown(3, 100, 50);
  EXPECT_TRUE(go->colorTransform().isIdentity()) << "dispose removed the tint listeners";
}
