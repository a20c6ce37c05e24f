#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "runtime/core/Image.hpp"
#include "runtime/display/Stage.hpp"
#include "runtime/layout/Layout.hpp"

// The final screen's artwork moves on its own timelines: every scene loops, every member picture
// breathes and dances. These read the shipped layout as the app does and film it frame by frame.
namespace {

constexpr int kScenes = 8, kMembers = 17, kFingers = 5;

// The final layout, with the part under test alone on a stage of its own, so that a tick moves
// its timelines only.
struct Final {
  rt::Stage stage{697, 1239};
  rt::ClipPtr root = rt::Layout::load("final")->instantiate();
  void show(const rt::NodePtr& part) { stage.addChild(part); }
  template <class T = rt::Clip>
  std::shared_ptr<T> at(const rt::Container& from, const std::string& path) {
    auto node = std::dynamic_pointer_cast<T>(from.findByPath(path));
    EXPECT_TRUE(node) << path;
    return node;
  }
};

using Pixels = std::vector<std::uint32_t>;

Pixels draw(const rt::Node& node, int width, int height, const rt::Matrix& m) {
  rt::Image img(width, height, true);
  rt::drawNode(node, img, m, true, true);
  return img.getPixels();
}

// How many pixels differ by more than a trace in any channel (or in coverage); only those where
// `only` holds, when given.
int differing(const Pixels& a, const Pixels& b, int tolerance = 8, const std::vector<bool>* only = nullptr) {
  int n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (only && !(*only)[i]) continue;
    for (int shift = 0; shift < 32; shift += 8) {
      if (std::abs(int((a[i] >> shift) & 0xFF) - int((b[i] >> shift) & 0xFF)) > tolerance) {
        ++n;
        break;
      }
    }
  }
  return n;
}

}  // namespace

// A loop that ends where it began, so the turn shows no seam, and moves on the way.
TEST(ShippedLayouts, EveryFinalSceneMovesInASeamlessLoop) {
  Final f;
  auto background = f.at(*f.root, "mcBackground");
  ASSERT_EQ(background->totalFrames(), kScenes) << "one frame per scene, as the screen numbers them";
  f.show(background);
  for (int n = 1; n <= kScenes; ++n) {
    SCOPED_TRACE("scene " + std::to_string(n));
    background->gotoAndStop(n);
    auto scene = f.at(*background, "mcScene");
    ASSERT_TRUE(scene);
    EXPECT_TRUE(scene->isPlaying() && scene->loops());
    scene->gotoAndPlay(1);
    // A quarter of the scene's units, out to the widest and tallest screens.
    auto shot = [&] { return draw(*scene, 410, 240, rt::Matrix::scale(0.25, 0.25)); };
    const Pixels start = shot();
    Pixels now;
    int farthest = 0;
    for (int frame = 1; frame <= scene->totalFrames(); ++frame) {
      f.stage.tick();
      now = shot();
      farthest = std::max(farthest, differing(start, now));
    }
    EXPECT_EQ(scene->currentFrame(), 1) << "the loop has come round";
    EXPECT_GT(farthest, 200) << "something in the scene moves";
    EXPECT_LE(differing(start, now), 4) << "the frame after the loop's end is its first";
  }
}

// Each member's costume moves around the photo's window (an ellipse 84 x 100 about the icon's
// origin) and never over it: the window's pixels stay as they are at rest while the member breathes
// and dances, and the dance ends its bar at rest.
TEST(ShippedLayouts, FinalMembersDanceAndBreatheAroundTheirWindowsNeverOverThem) {
  Final f;
  // The window and its ring, with the collar below; inside, the window less a unit at its rim,
  // where the photo's own edge is smoothed.
  constexpr int kW = 120, kH = 140;
  std::vector<bool> window(kW * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      double u = (x + 0.5 - kW / 2) / 41, v = (y + 0.5 - kH / 2) / 49;
      window[static_cast<std::size_t>(y) * kW + x] = u * u + v * v <= 1;
    }
  for (int finger = 1; finger <= kFingers; ++finger) {
    auto icon = f.at(*f.root, "mcHandAnim/mcHand/mcFingerIcon" + std::to_string(finger));
    ASSERT_TRUE(icon);
    ASSERT_EQ(icon->totalFrames(), kMembers);
    f.show(icon);
    for (int member = 1; member <= kMembers; ++member) {
      SCOPED_TRACE("finger " + std::to_string(finger) + ", member " + std::to_string(member));
      icon->gotoAndStop(member);
      auto dance = f.at(*icon, "mcDance");
      ASSERT_TRUE(dance);
      dance->gotoAndStop(1);
      auto shot = [&] { return draw(*icon, kW, kH, rt::Matrix::translate(kW / 2, kH / 2)); };
      const Pixels rest = shot();
      dance->gotoAndPlay(1);
      int moved = 0, covered = 0;
      for (int frame = 1; frame < 2 * dance->totalFrames(); ++frame) {
        f.stage.tick();
        Pixels now = shot();
        moved = std::max(moved, differing(rest, now));
        covered = std::max(covered, differing(rest, now, 2, &window));
      }
      EXPECT_GT(moved, 20) << "the member dances";
      EXPECT_EQ(covered, 0) << "nothing moves over the window";
      dance->setLoops(false);
      for (int frame = 0; frame < dance->totalFrames(); ++frame) f.stage.tick();
      EXPECT_FALSE(dance->isPlaying());
      EXPECT_EQ(dance->currentFrame(), dance->totalFrames());
    }
  }
}

// The title and the goodbye are hidden on their first and, for the title, last frames, so that a
// screen holding them stopped shows neither.
TEST(ShippedLayouts, FinalTitleAndEndingStartUnseen) {
  Final f;
  for (const char* name : {"mcHandAnim/mcTitle", "mcHandAnim/mcEnding"}) {
    SCOPED_TRACE(name);
    auto clip = f.at(*f.root, name);
    ASSERT_TRUE(clip);
    EXPECT_FALSE(clip->loops());
    auto ink = [&] {
      int n = 0;
      for (std::uint32_t p : draw(*clip, 700, 300, rt::Matrix::translate(350, 150))) n += (p >> 24) > 16;
      return n;
    };
    clip->gotoAndStop(1);
    EXPECT_EQ(ink(), 0) << "first frame";
    clip->gotoAndStop(clip->totalFrames() / 2);
    EXPECT_GT(ink(), 10000) << "a banner across the top";
  }
}
