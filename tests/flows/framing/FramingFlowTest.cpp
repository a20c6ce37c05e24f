// Framing a finger's photo under the headless host: drags and pinches through the stage's own
// pointer and gesture handling, the bounds that keep the window covered, and the cut.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/Application.hpp"
#include "app/data/ScreenName.hpp"
#include "hosts/headless/HeadlessHost.hpp"
#include "app/manager/FamilyDraft.hpp"
#include "app/manager/ScreenManager.hpp"
#include "runtime/core/Files.hpp"
#include "app/screen/SetImageScreen.hpp"
#include "tests/flows/framing/FaceChecks.hpp"
#include "tests/unit/runtime/photo/FacePhotos.hpp"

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

TEST_F(FramingFlow, APhotoWithoutAFaceOpensCoveringTheWindowCentred) {
  auto photo = fixturePhoto("photo-portrait.jpg");
  ASSERT_EQ(photo->width(), 480);
  ASSERT_EQ(photo->height(), 640);
  enter(photo);
  const rt::Rect& w = screen().window();
  EXPECT_EQ(w.width, 420);
  EXPECT_EQ(w.height, 500);
  // 420 x 560: as wide as the window, 30 over at the top and at the bottom.
  rt::Rect shown = photoRect(*photo);
  EXPECT_DOUBLE_EQ(screen().photoScale(), 0.875);
  EXPECT_DOUBLE_EQ(shown.x, w.x);
  EXPECT_DOUBLE_EQ(shown.y, w.y - 30);
  EXPECT_DOUBLE_EQ(shown.width, 420);
  // The bounds: the centre moves by the overhang, none across and 60 down.
  const rt::Rect& b = screen().dragBounds();
  EXPECT_DOUBLE_EQ(b.x, w.x + 210);
  EXPECT_DOUBLE_EQ(b.y, w.y + 220);
  EXPECT_DOUBLE_EQ(b.width, 0);
  EXPECT_DOUBLE_EQ(b.height, 60);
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
        // 480 x 640 opens at 0.875, as wide as the window.
        BoundsCase{"far right and down", 480, 640, {drag(900, 900)}, 0.875},
        BoundsCase{"far left and up", 480, 640, {drag(-900, -900)}, 0.875},
        BoundsCase{"back and forth", 480, 640, {drag(-900, 0), drag(30, 40), drag(0, -900), drag(900, 900)}, 0.875},
        // Narrower than the window: refused; wider: up to a pixel filling the window.
        BoundsCase{"pinch in below the window", 480, 640, {pinch(0.5)}, 0.875},
        BoundsCase{"pinch out, drag, pinch in", 480, 640, {pinch(2), drag(-900, -900), pinch(0.5)}, 0.875},
        BoundsCase{"pinch out three times", 480, 640, {pinch(2), pinch(2), pinch(2), drag(900, -900)}, 7},
        // A photo smaller than the window opens enlarged to cover it, and a photo pixel past it
        // each way: 300 x 200 at 500 / 198.
        BoundsCase{"small photo grows", 300, 200, {drag(900, 900), pinch(1.5), drag(-900, 0)}, 1.5 * 500 / 198},
        BoundsCase{"small photo shrinks", 300, 200, {pinch(0.8)}, 500.0 / 198},
        // 2000 x 1500 opens at a third, as high as the window.
        BoundsCase{"large photo pinched below the window", 2000, 1500, {pinch(0.25), pinch(0.9), drag(900, 900)}, 1.0 / 3},
        BoundsCase{"large photo up and back", 2000, 1500, {pinch(3), drag(-900, 900), pinch(0.5)}, 0.5},
        // Zoom events that no pinch or wheel can mean are ignored.
        BoundsCase{"odd zoom factors", 480, 640,
                   {zoom(0, 0), zoom(-2, -2), zoom(INF, INF), zoom(NaN, NaN), zoom(2, NaN), zoom(-1, 3)}, 0.875},
        BoundsCase{"wheel zoom", 480, 640, {zoom(1.1, 1.1), zoom(1.1, 1.1), zoom(1 / 1.1, 1 / 1.1)}, 0.9625}),
    byName<BoundsCase>);

struct CutCase {
  const char* name;
  int width, height;
  std::vector<Action> actions;
};

class FramingCut : public FramingFlow, public ::testing::WithParamInterface<CutCase> {};

// The stage's own pointer calls, with no loop run between them: nothing a service thread posted can
// come in the middle.
void tapAt(rt::Stage& stage, rt::Point at) {
  stage.pointerDown(1, at.x, at.y);
  stage.pointerUp(1, at.x, at.y);
}

TEST_F(FramingFlow, APhotoMovedBeforeItsFaceIsFoundStaysWhereItIsPutUntilADoubleTap) {
  face_photos::Photo photo = face_photos::withHeads(1600, 1200, {{200, 150, 2}});
  enter(photo.image);
  rt::Stage& stage = host->stage();
  rt::Point c = windowCentre();
  stage.pointerDown(1, c.x, c.y);
  stage.pointerMove(1, c.x + 40, c.y + 30);
  stage.pointerUp(1, c.x + 40, c.y + 30);
  rt::Point put{place().x(), place().y()};
  const double scale = screen().photoScale();
  ASSERT_TRUE(face_checks::facesAnswered(*host));
  host->advance(100);
  EXPECT_FALSE(screen().face().empty()) << "the face is known";
  EXPECT_EQ(place().x(), put.x);
  EXPECT_EQ(place().y(), put.y);
  EXPECT_EQ(screen().photoScale(), scale);
  // Two taps too far apart in time, then in place, are no double tap.
  tapAt(stage, c);
  host->advance(SetImageScreen::DOUBLE_TAP_TIME + 50);
  tapAt(stage, c);
  host->advance(100);
  tapAt(stage, {c.x + 60, c.y});
  host->advance(100);
  EXPECT_EQ(place().x(), put.x);
  EXPECT_EQ(screen().photoScale(), scale);
  tapAt(stage, {c.x + 60, c.y});
  host->advance(100);
  face_checks::expectFaceFramed(screen(), place(), 1600, 1200, photo.faces[0], "after a double tap");
}

TEST_F(FramingFlow, ADoubleTapWithoutAFaceBringsThePhotoBackCoveringTheWindowCentred) {
  enter(blockPhoto(2000, 1500));
  ASSERT_TRUE(face_checks::facesAnswered(*host));
  act(pinch(2));
  act(drag(-300, 200));
  ASSERT_NE(place().x(), screen().window().x + screen().window().width / 2);
  rt::Point c = windowCentre();
  tapAt(host->stage(), c);
  host->advance(150);
  tapAt(host->stage(), c);
  face_checks::expectCoveringCentred(screen(), place(), 2000, 1500, "after a double tap");
}

// +/- and a wheel keep what lies at the window's centre there; the arrows move the photo by a step,
// never past the bounds; - stops where the photo would uncover the window.
TEST_F(FramingFlow, KeysAndTheWheelZoomAboutTheWindowsCentreAndNudgeWithinTheBounds) {
  auto photo = blockPhoto(2000, 1500);
  enter(photo);
  const rt::Rect w = screen().window();
  const rt::Point centre{w.x + w.width / 2, w.y + w.height / 2};
  auto underCentre = [&] {
    double s = screen().photoScale();
    return rt::Point{(centre.x - place().x()) / s, (centre.y - place().y()) / s};
  };
  host->key("Minus");
  EXPECT_DOUBLE_EQ(screen().photoScale(), 1.0 / 3) << "already as small as covers the window";
  host->key("Plus");
  host->key("Plus");
  EXPECT_NEAR(screen().photoScale(), 1.0 / 3 * 1.21, 1e-9);
  host->key("Left");
  host->key("Up");
  EXPECT_DOUBLE_EQ(place().x(), centre.x - SetImageScreen::KEY_NUDGE);
  EXPECT_DOUBLE_EQ(place().y(), centre.y - SetImageScreen::KEY_NUDGE);
  rt::Point before = underCentre();
  host->key("Plus");
  host->stage().gestureZoom(windowCentre().x + 80, windowCentre().y, 1.1, 1.1);
  host->key("Minus");
  EXPECT_NEAR(underCentre().x, before.x, 1e-6);
  EXPECT_NEAR(underCentre().y, before.y, 1e-6);
  for (int i = 0; i < 100; ++i) host->key("Right");
  EXPECT_DOUBLE_EQ(place().x(), screen().dragBounds().right());
  expectFramed(photoRect(*photo), w, screen().dragBounds(), {place().x(), place().y()}, "after the keys");
}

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
                      CutCase{"smaller than the window", 300, 210, {drag(40, 0)}}),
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
