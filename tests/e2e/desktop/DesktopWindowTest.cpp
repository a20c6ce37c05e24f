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

namespace {
namespace fs = std::filesystem;

bool onPath(const char* tool) {
  return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

struct Outcome {
  int status;
  std::string log;
};

// Runs a driver script under a fresh X server; in it, $QUILLABY is the app and $OUT a folder.
// The server picks its own free display (-displayfd), so parallel tests never race for one.
Outcome underXvfb(const fs::path& dir, const std::string& driver) {
  fs::path script = dir / "driver.sh";
  std::ofstream(script) << "set -eu\n"
                        << "Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>\"$OUT/display\" &\n"
                        << "xvfb=$!\napp=\ntrap 'kill $app $xvfb 2>/dev/null || true' EXIT\n"
                        // $wid: the app's window once it shows; gives up when the app ends or after 60 s.
                        << "window() {\n  for i in $(seq 600); do\n"
                        << "    wid=$(xdotool search --onlyvisible --name \"$1\" 2>/dev/null | head -1 || true)\n"
                        << "    [ -n \"$wid\" ] && return\n"
                        << "    kill -0 $app 2>/dev/null || { echo 'the app ended before its window showed'; exit 1; }\n"
                        << "    sleep 0.1\n  done\n  echo 'no window'; exit 1\n}\n"
                        // The screenshot must show every step: the app may not have quit yet.
                        << "done_before_shot() {\n"
                        << "  kill -0 $app 2>/dev/null || { echo 'the app took its screenshot before the steps were done'; exit 1; }\n}\n"
                        << "for i in $(seq 200); do [ -s \"$OUT/display\" ] && break; sleep 0.05; done\n"
                        << "export DISPLAY=:$(cat \"$OUT/display\")\n"
                        << "export SDL_AUDIODRIVER=dummy XDG_DATA_HOME=\"$OUT/data\"\n"
                        // No GPU here: SDL's software renderer, as Mesa's software GL driver leaks
                        // when the display closes and the sanitized build would report it.
                        << "export SDL_RENDER_DRIVER=software SDL_FRAMEBUFFER_ACCELERATION=0\n"
                        << driver;
  std::string cmd = "cd '" + dir.string() + "' && QUILLABY='" QUILLABY_DESKTOP_BIN "' OUT='" + dir.string() +
                    "' timeout 120 bash driver.sh > run.log 2>&1";
  int status = std::system(cmd.c_str());
  std::ifstream in(dir / "run.log");
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return {status, log};
}

// Window pixels of a stage point, from the window's size ($WIDTH x $HEIGHT, the screen's shape).
std::string windowPoint(double stageX, double stageY, double stageW, double stageH) {
  return "$(awk -v w=$WIDTH -v h=$HEIGHT 'BEGIN{printf \"%d %d\", " + std::to_string(stageX) + "*w/" +
         std::to_string(stageW) + ", " + std::to_string(stageY) + "*h/" + std::to_string(stageH) + "}')";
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
  std::string driver =
      "\"$QUILLABY\" --scene test --screenshot \"$OUT/portrait.png\" --after 6000 &\n"
      "app=$!\n"
      "window '^Quillaby - desktop$'\n"
      "eval $(xdotool getwindowgeometry --shell $wid)\n"
      "echo \"window $WIDTH x $HEIGHT\"\n"
      "xdotool mousemove --window $wid " + windowPoint(210 * kFit, 140 * kFit, 720, 1280) + " click 1\n"
      "xdotool mousemove --window $wid " + windowPoint(340 * kFit, 440 * kFit, 720, 1280) + " click 1\n"
      "sleep 0.3\n"
      "xdotool windowfocus --sync $wid type --delay 30 'Hi Mo'\n"
      "xdotool mousemove --window $wid " + windowPoint(500 * kFit, 180 * kFit, 720, 1280) +
      " keydown ctrl click 4 click 4 click 4 keyup ctrl\n"
      // Hidden and shown again, as minimising and restoring does under a window manager.
      "xdotool windowunmap --sync $wid\nsleep 0.3\nxdotool windowmap --sync $wid\nsleep 0.3\n"
      "xdotool mousemove --window $wid " + windowPoint(600 * kFit, 620 * kFit, 720, 1280) + " click 1\n"
      "done_before_shot\n"
      "wait $app\n"
      // Turned: the window takes the landscape shape; a click lands where it was aimed.
      "\"$QUILLABY\" --scene test --screenshot \"$OUT/landscape.png\" --after 6000 &\n"
      "app=$!\n"
      "window '^Quillaby - desktop$'\n"
      "eval $(xdotool getwindowgeometry --shell $wid)\n"
      "xdotool mousemove --window $wid " + windowPoint(210 * kFit, 300 * kFit, 720, 1280) + " click 1\n"
      "for i in $(seq 50); do eval $(xdotool getwindowgeometry --shell $wid); [ $WIDTH -gt $HEIGHT ] && break; sleep 0.1; done\n"
      "echo \"turned $WIDTH x $HEIGHT\"\n"
      "xdotool mousemove --window $wid " + windowPoint(1100, 600, 1280, 720) + " click 1\n"
      "done_before_shot\n"
      "wait $app\n";
  Outcome run = underXvfb(dir, driver);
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
  // The photo (a 200-unit square at 400..600 x 80..280) grew by 1.1^3 about the pointer.
  EXPECT_EQ(at(*portrait, 500, 180), at(*portrait, 395, 180)) << "zoomed past its left edge";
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
