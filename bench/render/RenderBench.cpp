// Frame cost of the stage: a busy portrait screen at 720 × 1280, and the landscape final screen
// zoomed 2× drawn through a 0.5 scale into the 640 × 360 video frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "runtime/core/Loop.hpp"
#include "runtime/display/Picture.hpp"
#include "runtime/display/Shape.hpp"
#include "runtime/display/Stage.hpp"
#include "runtime/layout/Layout.hpp"
#include "runtime/text/TextField.hpp"

using namespace rt;

namespace {

// A picture with colour everywhere and a soft transparent rim, like a photo or an icon.
ImagePtr picture(int w, int h, bool rim) {
  auto img = std::make_shared<Image>(w, h);
  std::vector<std::uint32_t> px(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint32_t a = 255;
      if (rim) {
        // Distance from the centre is scaled so that 1 is the ellipse touching the picture's
        // edges; the corners lie outside it and become fully transparent.
        double dx = (x - w / 2.0) / (w / 2.0), dy = (y - h / 2.0) / (h / 2.0);
        double d = std::sqrt(dx * dx + dy * dy);
        // Alpha falls from 255 at d = 0.85 to 0 at d = 1; halfway, at 0.925, it is about 0.075 /
        // 0.15 * 255 = 127.
        a = d >= 1 ? 0 : d > 0.85 ? static_cast<std::uint32_t>((1 - d) / 0.15 * 255) : 255;
      }
      // x * 255 / w stays below 255 because x is less than w. The xor pattern in blue changes from
      // pixel to pixel, so there are no flat areas to draw cheaply.
      std::uint32_t r = (x * 255 / w) & 0xFF, g = (y * 255 / h) & 0xFF, b = ((x ^ y) * 7) & 0xFF;
      px[static_cast<std::size_t>(y) * w + x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  img->setPixels(px);
  return img;
}

// The shape is drawn from its own origin, so a caller places it by moving the shape or its parent.
ShapePtr button(double w, double h, std::uint32_t rgb) {
  auto s = std::make_shared<Shape>();
  s->beginFill(rgb);
  s->drawRoundRect(0, 0, w, h, 40);
  s->endFill();
  return s;
}

// The drawing is kept in the source so that the bench needs no layout file; it has curves, a
// stroke and a half-transparent circle to rasterise.
const char* kHandSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="600" height="600">
  <path d="M150 580 C 90 420 60 300 120 250 C 160 220 190 260 200 300 L 210 100 C 215 50 270 50 275 100
           L 285 260 L 300 60 C 305 10 360 10 365 60 L 370 260 L 390 90 C 395 40 450 45 450 100 L 440 280
           L 480 170 C 495 125 545 140 535 190 L 470 430 C 440 520 400 580 330 590 Z"
        fill="#f6c9a0" stroke="#8a5a3c" stroke-width="6"/>
  <circle cx="300" cy="420" r="60" fill="#ffffff" opacity="0.4"/>
</svg>)";

// Members are built in this order and destroyed in reverse, so the loop exists before the stage
// and outlives it. The hand is parsed once here, and the builders make their trees from it with
// instantiate().
struct Scene {
  Loop loop{Loop::ClockKind::Virtual};
  Stage stage;
  ContainerPtr root = std::make_shared<Container>();
  std::shared_ptr<const Layout> hand = Layout::parse(std::string(kHandSvg), "bench hand");

  Scene(int w, int h) : stage(w, h) { stage.addChild(root); }
};

// About 30 nodes: a photo background, buttons with labels, icons, a tinted button, a title, a
// hand drawing, the popup dimmer and a spinner of twelve faded bars.
void buildPortrait(Scene& s) {
  auto& root = *s.root;
  // The scene is laid out 697 units wide and scaled to 720 pixels; its height of 1239 then becomes
  // 1279.9, filling the 1280 of the stage.
  root.setScale(720.0 / 697.0);
  root.addChild(std::make_shared<Picture>(picture(697, 1239, false), true));
  auto art = s.hand->instantiate();
  art->setPosition(60, 300);
  art->setScale(0.9);
  root.addChild(art);
  for (int i = 0; i < 4; ++i) {
    auto btn = std::make_shared<Container>();
    // Buttons start at y = 820, 915, 1010 and 1105. They are 80 high, so 15 units lie between them
    // and the last ends at 1185, above the bottom edge at 1239.
    btn->setPosition(120, 820 + i * 95);
    btn->addChild(button(460, 80, 0x3A7BD5));
    auto label = std::make_shared<TextField>();
    label->setTextFormat({"Comic Neue", 36, true, 0xFFFFFF, TextAlign::Center});
    label->setBox({0, 14, 460, 60});
    label->setText(i == 0 ? "New family" : i == 1 ? "Saved videos" : i == 2 ? "Settings" : "Sign out");
    btn->addChild(label);
    // One button of the four gets the offsets, so the colour transform path is part of the frame.
    // White under them becomes 0xFFC600: green 255 - 57 = 198, blue 255 - 255 = 0.
    if (i == 1) {
      ColorTransform over;
      over.greenOffset = -57;
      over.blueOffset = -255;
      btn->setColorTransform(over);
    }
    root.addChild(btn);
  }
  for (int i = 0; i < 5; ++i) {
    // Each icon gets an image of its own, so the frame draws five separate pictures, not one
    // repeated.
    auto icon = std::make_shared<Picture>(picture(110, 110, true), true);
    icon->setPosition(40 + i * 125, 160);
    root.addChild(icon);
  }
  auto title = std::make_shared<TextField>();
  title->setTextFormat({"Comic Neue", 56, true, 0x223344, TextAlign::Center});
  title->setBox({0, 40, 697, 90});
  title->setText("Finger Family");
  root.addChild(title);
  auto dimmer = std::make_shared<Shape>();
  dimmer->beginFill(0x000000, 0.5);
  // Twice the width of the scene, starting half a width to the left, so the dimmer overhangs both
  // sides equally, from -348.5 to 1045.5.
  dimmer->drawRect(-348.5, 0, 1394, 1239);
  root.addChild(dimmer);
  auto spinner = std::make_shared<Container>();
  spinner->setPosition(348.5, 619.5);
  for (int k = 1; k <= 12; ++k) {
    auto bar = button(12, 40, 0xFFFFFF);
    // The helper's bar at the origin is dropped and redrawn 30 units below it. Rotation turns
    // about the origin, so the twelve bars at 30 degree steps form a ring around the spinner's
    // position, fading in from 1/12 to full alpha.
    bar->clear();
    bar->beginFill(0xFFFFFF);
    bar->drawRoundRect(-2, 30, 12, 40, 25, 25);
    bar->setRotation(k * 30);
    bar->setAlpha(k / 12.0);
    spinner->addChild(bar);
  }
  root.addChild(spinner);
}

// The final screen: background, hand, five flattened finger photos and their icons, dimmed to
// half but for the answering finger, zoomed 2× about that finger.
void buildLandscape(Scene& s) {
  // The stage is made 720 x 1280 and turned on its side, so the same 720 / 697 scale now fits the
  // short side as its height, with a background of 1239 x 697.
  s.stage.setOrientation(Orientation::LandscapeRight);
  s.stage.setQuality(StageQuality::Low);
  auto& root = *s.root;
  root.setScale(720.0 / 697.0);
  auto content = std::make_shared<Container>();
  root.addChild(content);
  content->addChild(std::make_shared<Picture>(picture(1239, 697, false), true));
  auto handAnim = std::make_shared<Container>();
  handAnim->setPosition(400, 60);
  content->addChild(handAnim);
  auto art = s.hand->instantiate();
  art->setAlpha(0.5);
  handAnim->addChild(art);
  for (int i = 0; i < 5; ++i) {
    auto holder = std::make_shared<Picture>(picture(100, 100, true), true);
    // Positions are relative to handAnim, so the photos follow the hand. They alternate between y
    // = 40 and 70 and tilt from -10 to 10 degrees; the middle one, i = 2, is upright and opaque.
    holder->setPosition(130 + i * 80, 40 + (i % 2) * 30);
    holder->setRotation(-10 + i * 5);
    holder->setAlpha(i == 2 ? 1 : 0.5);
    handAnim->addChild(holder);
    auto icon = std::make_shared<Picture>(picture(60, 60, true), true);
    icon->setPosition(140 + i * 80, 150);
    icon->setAlpha(i == 2 ? 1 : 0.5);
    handAnim->addChild(icon);
  }
  // Zoomed 2× so the middle finger's zoom point stays put.
  Point fixed{600, 250};
  content->setScale(2);
  // Scaling by 2 sends a point p to 2p plus the position. With the position at (-600, -250), the
  // point (600, 250) lands on 1200 - 600 = 600 and 500 - 250 = 250, where it was.
  content->setPosition(fixed.x - 2 * fixed.x, fixed.y - 2 * fixed.y);
}

void BM_PortraitStage720x1280(benchmark::State& state) {
  Scene s(720, 1280);
  buildPortrait(s);
  s.stage.render();  // first frame rasterises artwork and lays out text
  for (auto _ : state) benchmark::DoNotOptimize(&s.stage.render());
}
BENCHMARK(BM_PortraitStage720x1280)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_LandscapeZoomedIntoVideoFrame640x360(benchmark::State& state) {
  Scene s(720, 1280);
  buildLandscape(s);
  Image frame(640, 360, false);
  // One draw before the loop keeps first-use work, such as rasterising the hand, out of the
  // timing. Half of the turned stage's 1280 x 720 is exactly the 640 x 360 frame, which is reused
  // for all the draws.
  drawNode(s.stage, frame, Matrix::scale(0.5, 0.5), true, true);
  for (auto _ : state) drawNode(s.stage, frame, Matrix::scale(0.5, 0.5), true, true);
}
BENCHMARK(BM_LandscapeZoomedIntoVideoFrame640x360)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
