// The desktop window under a real X server (Xvfb): it opens, shows the screen, takes clicks,
// typing and Ctrl+wheel, deactivates the app while hidden, turns with the stage, and writes what it
// shows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "runtime/core/Files.hpp"
#include "runtime/core/Image.hpp"
#include "tests/e2e/WindowDriver.hpp"

namespace {
namespace fs = std::filesystem;

bool onPath(const char* tool) {
  return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

// Window pixels of a stage point, from the window's size ($WIDTH x $HEIGHT, the screen's shape).
std::string windowPoint(double stageX, double stageY, double stageW, double stageH) {
  return windowdriver::windowPixels(stageX / stageW, stageY / stageH);
}

class DesktopWindow : public testing::Test {
 protected:
  void SetUp() override {
    if (!onPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(onPath("xdotool")) << "xdotool is needed to click (scripts/setup installs it)";
    dir = fs::temp_directory_path() / ("quillaby-e2e-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir);
  }
  std::shared_ptr<rt::Image> shot(const char* name) {
    auto bytes = rt::files::readFile(dir / name);
    if (!bytes) return nullptr;
    return rt::Image::decode(*bytes);
  }
  fs::path dir;
};

// The test scene on the desktop profile, in points of a 720 x 1280 screen of the same shape (the
// window scales the screen; only the fractions matter): its design space is fitted at 720/697.
constexpr double kFit = 720.0 / 697.0;

TEST_F(DesktopWindow, ShowsTheScreenTakesInputFollowsItsLifeAndTurns) {
  // Design points of the scene: btnColor's centre (210, 140), btnTurn's (210, 300), the field's
  // (340, 440), the photo's (500, 180); an empty spot of the card (600, 620).
  // The state log of the test scene: "TestScene" from its first frame, "editing txtName" while the
  // field takes typing, "inactive" while the app is in the background. The picture is taken as the
  // app is asked to end.
  std::string driver =
      "launch portrait --scene test --screenshot-at-quit \"$OUT/portrait.png\"\n"
      "window '^Quillaby - desktop$'\nstate TestScene\ngeometry\n"
      "echo \"window $WIDTH x $HEIGHT\"\n"
      "xdotool mousemove --window $wid " + windowPoint(210 * kFit, 140 * kFit, 720, 1280) + " click 1\n"
      "xdotool mousemove --window $wid " + windowPoint(340 * kFit, 440 * kFit, 720, 1280) + " click 1\n"
      "state 'TestScene editing txtName'\n"
      "xdotool windowfocus --sync $wid type --delay 30 'Hi Mo'\n"
      "xdotool mousemove --window $wid " + windowPoint(500 * kFit, 180 * kFit, 720, 1280) +
      " keydown ctrl click 4 click 4 keyup ctrl click 4\n"
      // Hidden and shown again, as minimising and restoring does under a window manager.
      "xdotool windowunmap --sync $wid\nstate 'TestScene editing txtName inactive'\n"
      "xdotool windowmap --sync $wid\nstate 'TestScene editing txtName'\n"
      // The press on the card's empty spot also takes the focus from the field.
      "xdotool mousemove --window $wid " + windowPoint(600 * kFit, 620 * kFit, 720, 1280) + " click 1\n"
      "state TestScene\n"
      "quit\n"
      // Turned: the window takes the landscape shape; a click lands where it was aimed.
      "launch landscape --scene test --screenshot-at-quit \"$OUT/landscape.png\"\n"
      "window '^Quillaby - desktop$'\nstate TestScene\ngeometry\n"
      "xdotool mousemove --window $wid " + windowPoint(210 * kFit, 300 * kFit, 720, 1280) + " click 1\n"
      "turned() { geometry; [ $WIDTH -gt $HEIGHT ]; }\n"
      "await 60 'the window turning' turned\n"
      "echo \"turned $WIDTH x $HEIGHT\"\n"
      "xdotool mousemove --window $wid " + windowPoint(1100, 600, 1280, 720) + " click 1\n"
      "quit\n";
  windowdriver::Outcome run = windowdriver::run(dir, driver, 300);
  ASSERT_EQ(run.status, 0) << run.log;

  auto portrait = shot("portrait.png");
  ASSERT_NE(portrait, nullptr) << run.log;
  EXPECT_LT(portrait->width(), portrait->height());
  EXPECT_NEAR(double(portrait->height()) / portrait->width(), 1280.0 / 720, 0.01) << "the device's shape";
  EXPECT_LE(portrait->height(), 1024 * 0.9 + 1) << "fits the monitor";
  double kx = portrait->width() / 720.0 * kFit, ky = portrait->height() / 1280.0 * kFit;  // design to window
  auto at = [&](const rt::Image& img, double x, double y) { return img.getPixel32(int(x * kx), int(y * ky)); };
  EXPECT_EQ(at(*portrait, 110, 100), 0xFF2F6FDEu) << "the click turned the button blue";
  EXPECT_EQ(at(*portrait, 600, 620), 0xFFE0202Au) << "the last press left the marker there";
  // The photo (a 200-unit square at 400..600 x 80..280) grew by 1.1^3 about the pointer: two notches
  // with Ctrl, one plain.
  // Its left edge went to 367 (to 379 had a notch been lost).
  EXPECT_EQ(at(*portrait, 500, 180), at(*portrait, 373, 180)) << "zoomed past its left edge, all three notches";
  EXPECT_EQ(at(*portrait, 640, 30), 0xFF1ABC9Cu) << "the app was deactivated and activated again";
  // Typed text darkens the field (white box at 60..620 x 400..480).
  int dark = 0;
  for (double x = 70; x < 610; x += 1 / kx) {
    for (double y = 405; y < 475; y += 1 / ky) dark += (at(*portrait, x, y) & 0xFF) < 0x60;
  }
  EXPECT_GT(dark, 20) << "the typed text shows in the field";

  auto landscape = shot("landscape.png");
  ASSERT_NE(landscape, nullptr) << run.log;
  EXPECT_GT(landscape->width(), landscape->height()) << run.log;
  EXPECT_EQ(landscape->getPixel32(int(1100 * landscape->width() / 1280.0), int(600 * landscape->height() / 720.0)),
            0xFFE0202Au)
      << "the marker is where the click was";
}

}  // namespace
