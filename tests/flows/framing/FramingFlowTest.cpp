// Framing a finger's photo under the headless host: drags and pinches through the stage's own
// pointer and gesture handling, the bounds that keep the window covered, and the cut.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Application.hpp"
#include "data/ScreenName.hpp"
#include "hosts/headless/HeadlessHost.hpp"
#include "manager/FamilyDraft.hpp"
#include "manager/ScreenManager.hpp"
#include "runtime/core/Files.hpp"
#include "screen/SetImageScreen.hpp"

namespace {

constexpr int BLOCK = 25;
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Every 25 × 25 block of the photo has its own colour, so a pixel of the cut tells where in the
// photo it came from.
std::uint32_t blockColour(int x, int y) {
  return 0xFF000000u | static_cast<std::uint32_t>((x / BLOCK) & 0xFF) << 16 |
         static_cast<std::uint32_t>((y / BLOCK) & 0xFF) << 8 | 0x80u;
}

rt::ImagePtr fixturePhoto(const std::string& name) {
  auto bytes = rt::files::readFile(std::string(QUILLABY_SOURCE_DIR) + "/tests/fixtures/device/" + name);
  if (!bytes) throw std::runtime_error("no fixture " + name);
  auto image = rt::Image::decode(*bytes);
  if (!image) throw std::runtime_error("fixture " + name + " does not decode");
  return image;
}

std::filesystem::path shot(const std::string& name) {
  return std::filesystem::path(QUILLABY_BINARY_DIR) / "screenshots/framing" / (name + ".png");
}

rt::ImagePtr blockPhoto(int w, int h) {
  auto image = std::make_shared<rt::Image>(w, h, false);
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) pixels[static_cast<std::size_t>(y) * w + x] = blockColour(x, y);
  image->setPixels(pixels);
  return image;
}

// One user action on the photo: a one-finger drag by (dx, dy) stage pixels, a two-finger pinch
// by a factor, or a zoom event with given factors (a wheel, or a platform's odd values).
struct Action {
  enum Kind { Drag, Pinch, Zoom } kind;
  double a = 0, b = 0;
};
Action drag(double dx, double dy) { return {Action::Drag, dx, dy}; }
Action pinch(double factor) { return {Action::Pinch, factor, 0}; }
Action zoom(double sx, double sy) { return {Action::Zoom, sx, sy}; }

class FramingFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    host = std::make_unique<hosts::HeadlessHost>();
    host->advance(1500);
  }
  static Application& app() { return Application::instance(); }

  void enter(rt::ImagePtr photo) {
    app().draft().setFingerNum(2);
    app().screen().showScreen(SetImageScreen::framing(std::move(photo)));
    ASSERT_EQ(host->currentScreen(), "SetImageScreen");
  }
  SetImageScreen& screen() const { return dynamic_cast<SetImageScreen&>(*app().screen().curScreen()); }
  rt::Node& place() const { return *host->find("*/mcImagePlace"); }

  // The window's centre on the stage, where the user's fingers go.
  rt::Point windowCentre() const {
    const rt::Rect& w = screen().window();
    return place().parent()->localToGlobal({w.x + w.width / 2, w.y + w.height / 2});
  }
  void frame() { host->advance(50); }

  void act(const Action& action) {
    rt::Stage& stage = host->stage();
    rt::Point c = windowCentre();
    switch (action.kind) {
      case Action::Drag:
        stage.pointerDown(1, c.x, c.y);
        for (int i = 1; i <= 4; ++i) {
          stage.pointerMove(1, c.x + action.a * i / 4, c.y + action.b * i / 4);
          frame();
        }
        stage.pointerUp(1, c.x + action.a, c.y + action.b);
        break;
      case Action::Pinch:
        // Two fingers 100 px apart; the second moves until they are 100 × factor apart: one
        // zoom step of that factor.
        stage.pointerDown(1, c.x - 50, c.y);
        stage.pointerDown(2, c.x + 50, c.y);
        frame();
        stage.pointerMove(2, c.x - 50 + 100 * action.a, c.y);
        frame();
        stage.pointerUp(2, c.x - 50 + 100 * action.a, c.y);
        stage.pointerUp(1, c.x - 50, c.y);
        break;
      case Action::Zoom:
        stage.gestureZoom(c.x, c.y, action.a, action.b);
        break;
    }
    host->advance(300);
  }

  // The photo's displayed rectangle in layout coordinates.
  rt::Rect photoRect(const rt::Image& photo) const {
    double s = screen().photoScale();
    double w = photo.width() * s, h = photo.height() * s;
    return {place().x() - w / 2, place().y() - h / 2, w, h};
  }

  std::unique_ptr<hosts::HeadlessHost> host;
};

// On each axis the photo covers the window when it is the larger, and stays inside it otherwise;
// its centre is within the bounds the screen gives the drag.
void expectFramed(const rt::Rect& photo, const rt::Rect& window, const rt::Rect& bounds, rt::Point centre,
                  const std::string& at) {
  constexpr double eps = 1e-6;
  auto axis = [&](const char* name, double from, double size, double windowFrom, double windowSize) {
    double to = from + size, windowTo = windowFrom + windowSize;
    if (size >= windowSize) {
      EXPECT_TRUE(from <= windowFrom + eps && to >= windowTo - eps) << at << ": uncovers the window " << name;
    } else {
      EXPECT_TRUE(from >= windowFrom - eps && to <= windowTo + eps) << at << ": leaves the window " << name;
    }
  };
  axis("across", photo.x, photo.width, window.x, window.width);
  axis("down", photo.y, photo.height, window.y, window.height);
  EXPECT_TRUE(centre.x >= bounds.x - eps && centre.x <= bounds.right() + eps) << at;
  EXPECT_TRUE(centre.y >= bounds.y - eps && centre.y <= bounds.bottom() + eps) << at;
}

// Parameterised cases are named by their own words.
template <class P>
std::string byName(const ::testing::TestParamInfo<P>& info) {
  std::string n = info.param.name;
  for (char& ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return n;
}

TEST_F(FramingFlow, APhotoStartsTopLeftInTheWindowAtOneUnitPerPixel) {
  auto photo = fixturePhoto("photo-portrait.jpg");
  ASSERT_EQ(photo->width(), 480);
  ASSERT_EQ(photo->height(), 640);
  enter(photo);
  const rt::Rect& w = screen().window();
  EXPECT_EQ(w.width, 420);
  EXPECT_EQ(w.height, 500);
  rt::Rect shown = photoRect(*photo);
  EXPECT_DOUBLE_EQ(shown.x, w.x);
  EXPECT_DOUBLE_EQ(shown.y, w.y);
  EXPECT_DOUBLE_EQ(shown.width, 480);
  // The bounds: the centre moves by the overhang, 60 across and 140 down.
  const rt::Rect& b = screen().dragBounds();
  EXPECT_DOUBLE_EQ(b.x, w.x + 180);
  EXPECT_DOUBLE_EQ(b.y, w.y + 180);
  EXPECT_DOUBLE_EQ(b.width, 60);
  EXPECT_DOUBLE_EQ(b.height, 140);
  host->screenshot(shot("portrait"));
  // A landscape photo, scaled down until it nearly fits, and moved.
  app().screen().showScreen(ScreenName::VIDEO_MENU_SCREEN);
  app().screen().showScreen(SetImageScreen::framing(fixturePhoto("photo-landscape.jpg")));
  act(pinch(2));
  act(drag(-120, -60));
  host->screenshot(shot("landscape-enlarged"));
}

struct BoundsCase {
  const char* name;
  int width, height;
  std::vector<Action> actions;
  double scale;  // after all of them
};

class FramingBounds : public FramingFlow, public ::testing::WithParamInterface<BoundsCase> {};

TEST_P(FramingBounds, ThePhotoKeepsTheWindowCoveredAndScalesAsAllowed) {
  const BoundsCase& c = GetParam();
  auto photo = blockPhoto(c.width, c.height);
  enter(photo);
  const rt::Rect window = screen().window();
  int n = 0;
  for (const Action& a : c.actions) {
    act(a);
    std::string at = std::string(c.name) + ", after action " + std::to_string(++n);
    expectFramed(photoRect(*photo), window, screen().dragBounds(), {place().x(), place().y()}, at);
    EXPECT_FALSE(screen().isDragging()) << at;
  }
  EXPECT_NEAR(screen().photoScale(), c.scale, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    DragsAndPinches, FramingBounds,
    ::testing::Values(
        BoundsCase{"far right and down", 480, 640, {drag(900, 900)}, 1},
        BoundsCase{"far left and up", 480, 640, {drag(-900, -900)}, 1},
        BoundsCase{"back and forth", 480, 640, {drag(-900, 0), drag(30, 40), drag(0, -900), drag(900, 900)}, 1},
        // Narrower than the window: refused; wider: no upper limit.
        BoundsCase{"pinch in below the window", 480, 640, {pinch(0.5)}, 1},
        BoundsCase{"pinch out, drag, pinch in", 480, 640, {pinch(2), drag(-900, -900), pinch(0.5)}, 1},
        BoundsCase{"pinch out three times", 480, 640, {pinch(2), pinch(2), pinch(2), drag(900, -900)}, 8},
        // A photo smaller than the window can still be enlarged, not shrunk.
        BoundsCase{"small photo grows", 300, 200, {drag(900, 900), pinch(1.5), drag(-900, 0)}, 1.5},
        BoundsCase{"small photo shrinks", 300, 200, {pinch(0.8)}, 1},
        BoundsCase{"large photo down to the window", 2000, 1500, {pinch(0.25), pinch(0.4), drag(900, 900)}, 0.4},
        // Zoom events that no pinch or wheel can mean are ignored.
        BoundsCase{"odd zoom factors", 480, 640,
                   {zoom(0, 0), zoom(-2, -2), zoom(INF, INF), zoom(NaN, NaN), zoom(2, NaN), zoom(-1, 3)}, 1},
        BoundsCase{"wheel zoom", 480, 640, {zoom(1.1, 1.1), zoom(1.1, 1.1), zoom(1 / 1.1, 1 / 1.1)}, 1.1}),
    byName<BoundsCase>);

struct CutCase {
  const char* name;
  int width, height;
  std::vector<Action> actions;
};

class FramingCut : public FramingFlow, public ::testing::WithParamInterface<CutCase> {};

// Pixel (u, v) of the cut shows what lies at layout point (window x + u, window y + v); where the
// photo does not reach, it is white.
TEST_P(FramingCut, TheCutIsExactlyTheWindowsView) {
  const CutCase& c = GetParam();
  auto photo = blockPhoto(c.width, c.height);
  enter(photo);
  for (const Action& a : c.actions) act(a);
  const rt::Rect window = screen().window();
  const rt::Rect shown = photoRect(*photo);
  const double s = screen().photoScale();
  host->tap("*/btnDone");
  rt::ImagePtr cut = app().draft().curFinger().photo;
  ASSERT_TRUE(cut);
  ASSERT_EQ(cut->width(), 420);
  ASSERT_EQ(cut->height(), 500);
  EXPECT_EQ(app().draft().family().finger(2).photo, cut);
  for (auto [u, v] : {std::pair{0, 0}, {419, 0}, {0, 499}, {419, 499}, {210, 250}}) {
    // The photo pixel under the middle of cut pixel (u, v).
    double px = (window.x + u + 0.5 - shown.x) / s, py = (window.y + v + 0.5 - shown.y) / s;
    std::uint32_t want = px >= 0 && py >= 0 && px < c.width && py < c.height
                             ? blockColour(static_cast<int>(px), static_cast<int>(py))
                             : 0xFFFFFFFFu;
    EXPECT_EQ(cut->getPixel32(u, v), want) << c.name << ": pixel (" << u << ", " << v << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Placements, FramingCut,
    ::testing::Values(CutCase{"as it starts", 480, 640, {}},
                      CutCase{"dragged to its far corner", 480, 640, {drag(-900, -900)}},
                      CutCase{"enlarged", 480, 640, {pinch(2), drag(-150, -60)}},
                      CutCase{"scaled down", 1000, 2000, {pinch(0.5), drag(-900, -900)}},
                      CutCase{"smaller than the window", 300, 200, {drag(40, 80)}}),
    byName<CutCase>);

TEST_F(FramingFlow, DoneTwiceStoresOnceAndMovesOnOnce) {
  enter(blockPhoto(480, 640));
  auto framing = app().screen().curScreen();
  host->tap("*/btnDone");
  rt::ImagePtr first = app().draft().curFinger().photo;
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width(), 420);
  host->advance(100);
  host->screenshot(shot("done"));
  host->tap("*/btnDone");
  EXPECT_EQ(app().draft().curFinger().photo, first);
  host->advance(399);
  EXPECT_EQ(app().screen().curScreen(), framing);
  host->advance(1);
  auto next = app().screen().curScreen();
  EXPECT_NE(next, framing);
  host->advance(2000);
  EXPECT_EQ(app().screen().curScreen(), next);
  EXPECT_EQ(app().draft().curFinger().photo, first);
}

TEST_F(FramingFlow, WithoutAPhotoDoneStoresAWhiteWindow) {
  app().draft().resetFamily();
  app().screen().showScreen(ScreenName::SET_PHOTO_SCREEN);
  act(drag(100, 100));
  act(pinch(2));
  host->tap("*/btnDone");
  rt::ImagePtr cut = app().draft().curFinger().photo;
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->width(), 420);
  EXPECT_EQ(cut->height(), 500);
  for (std::uint32_t p : cut->getPixels()) ASSERT_EQ(p, 0xFFFFFFFFu);
}

}  // namespace
