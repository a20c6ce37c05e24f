/*
 * Puts a root container on a stage of a given pixel size, lets AppSizeManager fit it, and reads
 * the scale and position back from that root. The expected numbers come from a design area of 697
 * by 1239. The root joins the stage before the manager is constructed, and the fit is checked
 * straight after.
 */
#include <gtest/gtest.h>

#include "manager/AppSizeManager.hpp"
#include "runtime/core/Loop.hpp"
#include "runtime/display/Stage.hpp"

namespace {
struct Fit {
  int w, h;
  double scale;
  double x;
};
}  // namespace

TEST(AppSizeManager, PortraitFitsScaleToTheNarrowerSideAndDropTheShiftsFraction) {
  // For 1536x2048 the ratios are 1536/697 = 2.204 and 2048/1239 = 1.653. The smaller wins, the
  // content is 1152.1 wide, and half of the spare 383.9 is 191.95, cut to 191.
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
  // The design area turns too: 1080/697 = 1.54950 is just below 1920/1239 = 1.54964, so the short
  // side still decides.
  EXPECT_NEAR(root->scaleX(), 1080.0 / 697, 1e-9);
  EXPECT_DOUBLE_EQ(root->x(), 0);

  size.setPortraiteSize();
  EXPECT_EQ(stage.orientation(), rt::Orientation::Portrait);
  EXPECT_DOUBLE_EQ(root->scaleX(), portraitScale);
  EXPECT_DOUBLE_EQ(root->x(), 0);
}
