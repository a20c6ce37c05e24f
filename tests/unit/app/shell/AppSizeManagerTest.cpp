/*
 * Checks how a 697 × 1239 design area is scaled and placed on screens of several shapes, upright,
 * turned and with safe-area insets. Each test puts a root container on a stage, builds the manager
 * on it and reads the scale and position straight from the root. The manager changes that shared
 * root, so a turn to landscape and back is judged on the same object.
 */
#include <gtest/gtest.h>

#include "app/manager/AppSizeManager.hpp"
#include "runtime/core/Loop.hpp"
#include "runtime/display/Stage.hpp"

namespace {
struct Fit {
  int w, h;
  double scale;
  double x;
};
}  // namespace

// For 1536 × 2048, the height ratio 2048 / 1239 ≈ 1.653 is below the width ratio 1536 / 697 ≈
// 2.204 and wins. The area is then about 1152.1 wide, half the spare width is 191.95, and x must
// be 191.
TEST(AppSizeManager, PortraitFitsScaleToTheNarrowerSideAndDropTheShiftsFraction) {
  const Fit fits[] = {
      {1080, 1920, 1080.0 / 697, 0},
      {1080, 2340, 1080.0 / 697, 0},     // taller: the spare strip lies below
      {1536, 2048, 2048.0 / 1239, 191},  // wider: centred, the fraction dropped
      {697, 1239, 1, 0},
  };
  for (const auto& f : fits) {
    rt::Loop loop;
    rt::Stage stage(f.w, f.h);
    auto root = std::make_shared<rt::Container>();
    stage.addChild(root);
    // Building the manager must be enough for the first fit, as no other call follows.
    AppSizeManager size(root);
    EXPECT_NEAR(root->scaleX(), f.scale, 1e-9) << f.w << "x" << f.h;
    EXPECT_DOUBLE_EQ(root->scaleY(), root->scaleX());
    EXPECT_DOUBLE_EQ(root->x(), f.x) << f.w << "x" << f.h;
    EXPECT_DOUBLE_EQ(root->y(), 0);
  }
}

TEST(AppSizeManager, LandscapeFitsTheTurnedScreenAndPortraitComesBackExactly) {
  rt::Loop loop;
  rt::Stage stage(1080, 1920);
  auto root = std::make_shared<rt::Container>();
  stage.addChild(root);
  AppSizeManager size(root);
  double portraitScale = root->scaleX();

  size.setLandscapeSize();
  EXPECT_EQ(stage.fullScreenWidth(), 1920) << "the reported size follows the turn at once";
  EXPECT_EQ(stage.fullScreenHeight(), 1080);
  EXPECT_NEAR(root->scaleX(), 1080.0 / 697, 1e-9);
  EXPECT_DOUBLE_EQ(root->x(), 0);

  size.setPortraiteSize();
  EXPECT_EQ(stage.orientation(), rt::Orientation::Portrait);
  EXPECT_DOUBLE_EQ(root->scaleX(), portraitScale);
  EXPECT_DOUBLE_EQ(root->x(), 0);
}

// A notched phone's design area hangs from the bottom of its status bar at the whole screen's scale
// while it still clears the bottom inset; otherwise it shrinks to fit between the two, centred.
TEST(AppSizeManager, TheFitsKeepTheDesignAreaInsideTheSafeArea) {
  // For 1440 × 2560 with 96 on top, 2464 units of height remain, the scale is 2464 / 1239 ≈ 1.989
  // and the width about 1386.1. Half of the spare 53.9 is 26.9, hence x = 26.
  struct Case {
    int w, h;
    rt::ScreenInsets insets;
    double scale, x, y;
    double landscapeScale, landscapeX, landscapeY;
  } cases[] = {
      {1170, 2532, {.top = 141, .bottom = 102}, 1170.0 / 697, 0, 141, 1170.0 / 697, 102, 0},
      {1440, 2560, {.top = 96}, 2464.0 / 1239, 26, 96, 2464.0 / 1239, 0, 0},
      {1080, 1920, {.top = 72, .bottom = 72}, 1776.0 / 1239, 40, 72, 1776.0 / 1239, 72, 0},
      {1536, 2048, {.right = 40, .left = 40}, 2048.0 / 1239, 191, 0, 2048.0 / 1239, 0, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    rt::Loop loop;
    rt::Stage stage(c.w, c.h);
    // The insets go in before the manager is built, because the fit is read right after
    // construction.
    stage.setSafeAreaInsets(c.insets);
    auto root = std::make_shared<rt::Container>();
    stage.addChild(root);
    AppSizeManager size(root);
    EXPECT_NEAR(root->scaleX(), c.scale, 1e-9);
    EXPECT_DOUBLE_EQ(root->x(), c.x);
    EXPECT_DOUBLE_EQ(root->y(), c.y);

    size.setLandscapeSize();
    EXPECT_NEAR(root->scaleX(), c.landscapeScale, 1e-9);
    EXPECT_DOUBLE_EQ(root->x(), c.landscapeX) << "the upright bottom lies on the left";
    EXPECT_DOUBLE_EQ(root->y(), c.landscapeY);

    size.setPortraiteSize();
    EXPECT_NEAR(root->scaleX(), c.scale, 1e-9);
    EXPECT_DOUBLE_EQ(root->y(), c.y);
  }
}
