/*
 * Steps a spinner with a hand-driven loop and compares its angle and its drawn pixels. The loop is
 * created before the spinner in each test, and time passes only through advance.
 */
#include <gtest/gtest.h>

#include "app/popup/LoadingAnimation.hpp"
#include "runtime/core/Image.hpp"
#include "runtime/display/Stage.hpp"

namespace {
// The origin is moved to the middle of the 160 × 160 image, so bars reaching 70 units stay within
// 10 to 150.
std::vector<std::uint32_t> picture(const LoadingAnimation& spinner) {
  rt::Image img(160, 160, true);
  rt::drawNode(spinner, img, rt::Matrix::translate(80, 80), true, true);
  return img.getPixels();
}
}  // namespace

TEST(LoadingAnimation, TurnsOneBarEvery70msAndAFullCircleIn12Ticks) {
  rt::Loop loop;
  auto spinner = std::make_shared<LoadingAnimation>();
  auto first = picture(*spinner);
  rt::Rect bounds = spinner->getBounds(spinner.get());
  EXPECT_NEAR(bounds.width, 140, 1.5) << "bars reach 70 units from the origin on every side";

  loop.advance(70);
  EXPECT_EQ(spinner->rotate(), 30);
  EXPECT_NE(picture(*spinner), first);
  // Eleven more ticks make twelve, and 12 × 30 = 360 degrees brings the angle back to 0.
  loop.advance(70 * 11);
  EXPECT_EQ(spinner->rotate(), 0);
  EXPECT_EQ(picture(*spinner), first);
}

TEST(LoadingAnimation, NoTickAfterItIsStopped) {
  rt::Loop loop;
  auto spinner = std::make_shared<LoadingAnimation>();
  loop.advance(140);
  spinner->stopAnim();
  EXPECT_EQ(spinner->numChildren(), 0u);
  int before = spinner->rotate();
  // A running spinner would tick 14 times here and end 60 degrees further on, so an equal angle
  // cannot be a full circle.
  loop.advance(1000);
  EXPECT_EQ(spinner->rotate(), before);
}

TEST(LoadingAnimation, BrightestBarHangsAtTheStartAngle) {
  rt::Loop loop;
  auto spinner = std::make_shared<LoadingAnimation>();
  rt::Image img(160, 160, true);
  rt::drawNode(*spinner, img, rt::Matrix::translate(80, 80), true, true);
  // At angle 0 the brightest bar hangs straight down, its axis 4 units right of the origin.
  std::uint32_t below = img.getPixel32(84, 80 + 50);
  EXPECT_EQ(below >> 24, 0xFFu);
  // A quarter turn takes the offset (4, 50) to (-50, 4), which is this pixel.
  std::uint32_t left = img.getPixel32(80 - 50, 84);
  EXPECT_LT(left >> 24, 0xFFu) << "the bar a quarter turn away is fainter";
}
