/*
 * Renders small scenes into in-memory images and reads pixels back to check colour transforms,
 * opacity, masks, caching, culling, scaling and antialiasing. The scenes are built by hand from
 * filled shapes and pictures, so the expected colours follow from simple arithmetic. Where the
 * question is whether work was repeated, a node that counts its own draws shows if stored pixels
 * were used. The tests of kept layers compare whole pictures instead, drawing the same scene again
 * after its layers were dropped. Small tolerances allow for the rounding of 8-bit channels.
 */
#include <gtest/gtest.h>

#include <cairo.h>

#include <functional>

#include "runtime/core/Image.hpp"
#include "runtime/display/Picture.hpp"
#include "runtime/display/Renderer.hpp"
#include "runtime/display/Shape.hpp"
#include "runtime/display/Stage.hpp"

using namespace rt;

namespace {

// The rectangle lies at (x, y) in the shape's own coordinates while the node stays at position 0,
// so a later setX adds to these numbers.
ShapePtr rect(std::uint32_t rgb, double x, double y, double w, double h, double alpha = 1) {
  auto s = std::make_shared<Shape>();
  s->beginFill(rgb, alpha);
  s->drawRect(x, y, w, h);
  s->endFill();
  return s;
}

// Counts its own draws and remembers the scale it was last drawn at.
class CountingNode : public Node {
 public:
  Rect contentBounds() const override { return {0, 0, 10, 10}; }
  // Fills exactly the declared bounds with opaque blue. A pixel then tells where the picture
  // landed, and the counter tells whether it was drawn anew or taken from storage.
  void drawContent(cairo_t* cr, const DrawContext& ctx) const override {
    ++draws;
    lastScale = ctx.deviceScale;
    cairo_set_source_rgb(cr, 0, 0, 1);
    cairo_rectangle(cr, 0, 0, 10, 10);
    cairo_fill(cr);
  }
  // drawContent is const, so what it records has to be mutable. The count is never reset, so the
  // tests compare running totals.
  mutable int draws = 0;
  mutable double lastScale = 0;
};

std::uint32_t alphaOf(std::uint32_t argb) { return argb >> 24; }

}  // namespace

TEST(Render, ColourTransformAppliesToUnpremultipliedColourAndClamps) {
  auto root = std::make_shared<Container>();
  auto solid = rect(0xFFFFFF, 0, 0, 10, 10);
  auto faint = rect(0xFFFFFF, 10, 0, 10, 10, 0.5);
  root->addChild(solid);
  root->addChild(faint);
  ColorTransform over;
  // From white, green becomes 255 - 57 = 198 = 0xC6 and blue 255 - 255 = 0, while red stays at
  // 255.
  over.greenOffset = -57;
  over.blueOffset = -255;
  solid->setColorTransform(over);
  faint->setColorTransform(over);

  Image out(20, 10);
  drawNode(*root, out, Matrix{}, true);
  EXPECT_EQ(out.getPixel32(5, 5), 0xFFFFC600u);
  std::uint32_t half = out.getPixel32(15, 5);
  EXPECT_NEAR(alphaOf(half), 128, 1);
  // The colour, not the premultiplied value, is shifted (within the rounding of premultiplied storage).
  EXPECT_EQ((half >> 16) & 0xFF, 0xFFu);
  // Premultiplied, this green is stored as about 198 · 128 / 255 ≈ 99, which reads back as about
  // 197. Shifting the stored value instead would give 128 - 57 = 71, read back as about 141.
  EXPECT_NEAR((half >> 8) & 0xFF, 0xC6, 1);
  EXPECT_EQ(half & 0xFF, 0u);
}

TEST(Render, OpacityOfAContainerIsOneBlendOfItsChildren) {
  auto root = std::make_shared<Container>();
  auto group = std::make_shared<Container>();
  root->addChild(group);
  // addChild hands back the child, so its alpha can be set in the same statement. The two
  // rectangles overlap in columns 10 to 20.
  group->addChild(rect(0xFF0000, 0, 0, 20, 10, 1))->setAlpha(0.5);
  group->addChild(rect(0xFF0000, 10, 0, 20, 10, 1))->setAlpha(0.5);
  group->setAlpha(0.5);

  Image out(30, 10);
  drawNode(*root, out, Matrix{}, true);
  // Alone: 0.5 × 0.5. Overlapping: the children make 0.75 together, then 0.5 of that; two
  // separate blends at 0.25 each would give 0.4375.
  EXPECT_NEAR(alphaOf(out.getPixel32(5, 5)), 0.25 * 255, 1.5);
  // 0.375 · 255 is about 95.6, while two separate blends would give about 111.6, far outside the
  // tolerance.
  EXPECT_NEAR(alphaOf(out.getPixel32(15, 5)), 0.375 * 255, 1.5);
  EXPECT_EQ(out.getPixel32(15, 5) & 0xFFFFFF, 0xFF0000u);
}

TEST(Render, MaskClipsByItsDrawnAlphaAndIsNotDrawnItself) {
  auto root = std::make_shared<Container>();
  auto photo = root->addChild(rect(0xFF0000, 0, 0, 40, 10));
  auto mask = std::make_shared<Shape>();
  mask->beginFill(0x00FF00, 1);
  mask->drawRect(0, 0, 10, 10);
  // A second beginFill changes the fill for what follows, so one shape holds a solid strip at 0 to
  // 10 and a half-transparent one at 10 to 20.
  mask->beginFill(0x00FF00, 0.5);
  mask->drawRect(10, 0, 10, 10);
  mask->endFill();
  root->addChild(mask);
  // The strips now cover columns 10 to 20 and 20 to 30 of the photo's 40, which puts the sample
  // columns 5, 15, 25 and 35 in four different zones.
  mask->setX(10);
  photo->setMask(mask);

  Image out(40, 10);
  drawNode(*root, out, Matrix{}, true);
  EXPECT_EQ(alphaOf(out.getPixel32(5, 5)), 0u) << "left of the mask";
  EXPECT_EQ(out.getPixel32(15, 5), 0xFFFF0000u) << "under the mask's solid part";
  EXPECT_NEAR(alphaOf(out.getPixel32(25, 5)), 128, 1) << "under its half-transparent part";
  EXPECT_EQ(out.getPixel32(25, 5) & 0xFFFFFF, 0xFF0000u) << "the mask's own colour never shows";
  EXPECT_EQ(alphaOf(out.getPixel32(35, 5)), 0u) << "right of the mask";

  photo->setMask(nullptr);
  out.fill(0);
  drawNode(*root, out, Matrix{}, true);
  // The mask was added after the photo, so as an ordinary node it paints over it.
  EXPECT_EQ(out.getPixel32(15, 5), 0xFF00FF00u) << "no longer a mask, it is drawn again";
}

TEST(Render, AMaskClipsByItsShapeWhateverItsOwnOpacity) {
  // A screen hides its masks by making them transparent and still clips photos by them.
  const struct {
    const char* what;
    double alpha;
    double alphaMultiplier;
  } cases[] = {{"opaque", 1, 1}, {"half transparent", 0.5, 1}, {"fully transparent", 0, 1}, {"tinted away", 1, 0}};
  // The expected pixels are the same in all four cases. If the mask's own alpha or tint counted,
  // the second case would give about 128 at column 15 and the last two would give nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto root = std::make_shared<Container>();
    auto holder = root->addChild(std::make_shared<Container>());
    // addChild returns the general node type, so the holder is cast back before it can take
    // children.
    static_cast<Container&>(*holder).addChild(rect(0xFF0000, 0, 0, 30, 10));
    auto mask = root->addChild(rect(0x00FF00, 10, 0, 10, 10));
    mask->setAlpha(c.alpha);
    ColorTransform ct;
    ct.alphaMultiplier = c.alphaMultiplier;
    mask->setColorTransform(ct);
    holder->setMask(mask);

    Image out(30, 10);
    drawNode(*root, out, Matrix{}, true);
    EXPECT_EQ(alphaOf(out.getPixel32(5, 5)), 0u) << "outside the mask";
    EXPECT_EQ(out.getPixel32(15, 5), 0xFFFF0000u) << "inside it, at full strength";
    EXPECT_EQ(alphaOf(out.getPixel32(25, 5)), 0u) << "outside the mask";
  }
}

TEST(Render, BitmapCacheIsReusedUntilTheSubtreeOrItsScaleChanges) {
  auto root = std::make_shared<Container>();
  auto cached = std::make_shared<Container>();
  auto counter = std::make_shared<CountingNode>();
  root->addChild(cached);
  cached->addChild(counter);
  cached->setCacheAsBitmap(true);
  Image out(40, 40);

  // The first draw fills the cache and the second copies from it, so drawContent runs once for
  // both.
  drawNode(*root, out, Matrix{}, true);
  drawNode(*root, out, Matrix{}, true);
  EXPECT_EQ(counter->draws, 1);

  cached->setPosition(20, 20);
  cached->setAlpha(0.5);
  // The last argument empties the target first. Without it, (5, 5) would still show the square
  // from the earlier draws, which has moved to 20 to 30.
  drawNode(*root, out, Matrix{}, true, true);
  EXPECT_EQ(counter->draws, 1) << "moving or fading the cached node keeps its pixels";
  EXPECT_EQ(out.getPixel32(25, 25) & 0xFFFFFF, 0x0000FFu);
  EXPECT_NEAR(alphaOf(out.getPixel32(25, 25)), 128, 1);
  EXPECT_EQ(alphaOf(out.getPixel32(5, 5)), 0u);

  // The change is made on the child and not on the cached node, so it has to reach the cache from
  // below.
  counter->setX(1);
  drawNode(*root, out, Matrix{}, true);
  EXPECT_EQ(counter->draws, 2) << "a change inside the subtree";

  // Pixels stored at scale 1 would have to be stretched here. The node is drawn again at scale 2
  // instead, and the draw after that reuses the new pixels.
  cached->setScale(2);
  drawNode(*root, out, Matrix{}, true);
  EXPECT_EQ(counter->draws, 3) << "a new on-screen scale";
  EXPECT_DOUBLE_EQ(counter->lastScale, 2);
  drawNode(*root, out, Matrix{}, true);
  EXPECT_EQ(counter->draws, 3);
}

TEST(Render, DrawNodeUsesTheGivenTransformAndNotTheNodesOwnPlacement) {
  auto scene = std::make_shared<Container>();
  scene->setPosition(300, 300);  // left out: the transform alone places the node
  scene->setAlpha(0.2);
  // At half size red fills columns 0 to 50 and blue 50 to 100. Had the scene's own alpha of 0.2
  // been applied, the pixels below would not be opaque.
  scene->addChild(rect(0xFF0000, 0, 0, 200, 100));
  scene->addChild(rect(0x0000FF, 100, 0, 100, 100));
  auto counter = std::make_shared<CountingNode>();
  scene->addChild(counter);
  // 4 · 0.5 gives the scale of 2 expected below. The node covers only the first 20 rows and
  // columns of the target, clear of the sampled pixels.
  counter->setScale(4);

  Image half(100, 50);
  drawNode(*scene, half, Matrix::scale(0.5, 0.5), true, true);
  EXPECT_EQ(half.getPixel32(25, 25), 0xFFFF0000u);
  EXPECT_EQ(half.getPixel32(75, 25), 0xFF0000FFu);
  EXPECT_DOUBLE_EQ(counter->lastScale, 2) << "drawn for the half-size target, not full size";
}

TEST(Render, NodesOffTheTargetAreNotDrawn) {
  auto root = std::make_shared<Container>();
  auto inside = std::make_shared<CountingNode>();
  auto outside = std::make_shared<CountingNode>();
  root->addChild(inside);
  // This node spans columns -50 to -40, wholly to the left of the target.
  root->addChild(outside)->setPosition(-50, 5);
  Image out(20, 20);
  drawNode(*root, out, Matrix{}, true);
  EXPECT_EQ(inside->draws, 1);
  EXPECT_EQ(outside->draws, 0);
}

TEST(Render, RoundedBarEndsAreRoundedAcrossTheWholeWidth) {
  Shape bar;
  bar.beginFill(0xFFFFFF);
  // The corner sizes are the full width and height of an ellipse, so its radius is 12.5 downwards.
  // Sideways it is held to 6, half the bar's width, and each end becomes half an ellipse centred
  // on x = 4.
  bar.drawRoundRect(-2, 30, 12, 40, 25, 25);
  bar.endFill();
  Rect b = bar.contentBounds();
  EXPECT_DOUBLE_EQ(b.x, -2);
  EXPECT_DOUBLE_EQ(b.width, 12);
  EXPECT_DOUBLE_EQ(b.height, 40);
  EXPECT_TRUE(bar.hitContent({4, 30.2})) << "the middle of the top end";
  EXPECT_FALSE(bar.hitContent({-1.5, 31})) << "the corner is cut away";
  EXPECT_FALSE(bar.hitContent({9.5, 69})) << "and so is the opposite one";
  EXPECT_TRUE(bar.hitContent({-1.5, 50})) << "the straight side";
  // Measured from the ellipse's centre (4, 42.5), the squares of 5.5 / 6 and 6.5 / 12.5 add up to
  // about 1.11, more than 1, so the point is outside. A circular end of radius 6 would have its
  // centre at y = 36 and would contain it.
  EXPECT_FALSE(bar.hitContent({-1.5, 36})) << "the curve reaches 12.5 units down the side";
}

TEST(Render, PicturesCatchOnlyOnVisiblePixels) {
  auto img = std::make_shared<Image>(4, 4);
  img->setPixel32(1, 1, 0xFF123456);
  // An alpha of 1 out of 255 is the faintest a pixel can have. The point (2.2, 2.9) falls in this
  // pixel, as a pixel covers the whole unit square from its index.
  img->setPixel32(2, 2, 0x01000000);
  Picture pic(img);
  EXPECT_TRUE(pic.hitContent({1.5, 1.5}));
  EXPECT_TRUE(pic.hitContent({2.2, 2.9})) << "barely visible still catches";
  EXPECT_FALSE(pic.hitContent({0.5, 0.5}));
  EXPECT_FALSE(pic.hitContent({4.5, 1}));
  EXPECT_DOUBLE_EQ(pic.contentBounds().width, 4);
}

// A 5-megapixel photo drawn at a fifth of its size: fine detail shows as its mean colour, edges stay
// in place, and a change to the photo shows at the next draw.
TEST(Render, ALargePictureFarBelowItsSizeShowsItsMeanColourInPlace) {
  const int w = 2400, h = 2000;
  auto photo = std::make_shared<Image>(w, h, false);
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w) * h);
  // Left of column 1200 the pixels alternate between black and white, with a mean of about 128.
  // Picking single pixels while shrinking would give black, white or a pattern instead of grey.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      pixels[static_cast<std::size_t>(y) * w + x] = x >= 1200 ? 0xFFFF0000u : (x + y) % 2 ? 0xFFFFFFFFu : 0xFF000000u;
  photo->setPixels(pixels);
  auto pic = std::make_shared<Picture>(photo, true);
  Image out(480, 400, false);
  auto channelsNear = [](std::uint32_t argb, int r, int g, int b) {
    // Keeps just the low eight bits, so the caller can pass shifted values without masking them.
    // Alpha is not compared.
    auto near = [](std::uint32_t c, int want) { return std::abs(static_cast<int>(c & 0xFF) - want) <= 4; };
    return near(argb >> 16, r) && near(argb >> 8, g) && near(argb, b);
  };
  drawNode(*pic, out, Matrix::scale(0.2, 0.2), true, true);
  // The edge belongs at 1200 · 0.2 = 240, so columns 235 and 245 pin it to within five pixels on
  // either side.
  for (int x : {10, 100, 235}) EXPECT_TRUE(channelsNear(out.getPixel32(x, 200), 128, 128, 128)) << std::hex << out.getPixel32(x, 200);
  for (int x : {245, 360, 470}) EXPECT_TRUE(channelsNear(out.getPixel32(x, 200), 255, 0, 0)) << std::hex << out.getPixel32(x, 200);

  // The image is shared with the picture and changed in place after a draw, so anything derived
  // from its old pixels must not be used again.
  photo->fill(0xFF0000FFu);
  drawNode(*pic, out, Matrix::scale(0.2, 0.2), true, true);
  EXPECT_TRUE(channelsNear(out.getPixel32(100, 200), 0, 0, 255)) << std::hex << out.getPixel32(100, 200);
}

TEST(Render, LowQualityDrawsWithoutAntialiasing) {
  auto root = std::make_shared<Container>();
  auto circle = std::make_shared<Shape>();
  circle->beginFill(0x000000);
  circle->drawCircle(20, 20, 15.3);
  root->addChild(circle);
  // Counts the pixels that are neither empty nor fully opaque. A black circle on an empty image
  // has such pixels only where its edge was smoothed.
  auto partial = [&](bool high) {
    Image out(40, 40);
    cairo_t* cr = cairo_create(out.surface());
    RenderSettings s;
    s.highQuality = high;
    renderNode(cr, 40, 40, *root, Matrix{}, s);
    cairo_destroy(cr);
    // The drawing went straight to the surface through cairo, so the image is told of it before
    // its pixels are read.
    out.markDirty();
    int n = 0;
    for (auto p : out.getPixels()) n += alphaOf(p) != 0 && alphaOf(p) != 255;
    return n;
  };
  EXPECT_GT(partial(true), 20);
  EXPECT_EQ(partial(false), 0);
}

namespace {

// Three groups that need a layer, as the final screen has them: a dimmed one, a masked and faded
// one, and a bitmap-cached one that is dimmed and masked; each holds a counting child.
struct LayeredScene {
  ContainerPtr root = std::make_shared<Container>();
  ContainerPtr dimmed = std::make_shared<Container>();
  ContainerPtr masked = std::make_shared<Container>();
  ContainerPtr cached = std::make_shared<Container>();
  // Larger than the group it masks, so that where it lets the group through can move or change
  // within the same bounds.
  ContainerPtr mask = std::make_shared<Container>();
  ShapePtr maskShape = std::make_shared<Shape>();
  ShapePtr cachedMask = rect(0x00FF00, 62, 4, 10, 12);
  // The groups hold one counter each, so a draw that builds all three layers adds 3 to the total.
  std::shared_ptr<CountingNode> counters[3] = {std::make_shared<CountingNode>(), std::make_shared<CountingNode>(),
                                               std::make_shared<CountingNode>()};

  LayeredScene() {
    ContainerPtr groups[3] = {dimmed, masked, cached};
    for (int i = 0; i < 3; ++i) {
      root->addChild(groups[i]);
      // The groups start at 0.25, 30.25 and 60.25 and are 20 wide, so they don't overlap. The
      // quarter pixel puts their edges between pixels, where smoothing depends on the exact
      // position.
      groups[i]->setX(i * 30 + 0.25);
      // The shape goes in before the counter because a case below casts getChildAt(0) to Shape.
      groups[i]->addChild(rect(0xFF8040 + i * 0x20, 0, 0, 20, 20));
      groups[i]->addChild(counters[i])->setPosition(4, 6);
    }
    ColorTransform half;
    half.redMultiplier = half.greenMultiplier = half.blueMultiplier = 0.5;
    dimmed->setColorTransform(half);
    // The half-transparent area spans 25 to 55 and the solid one 30 to 42 on top of it. The masked
    // group, at 30.25 to 50.25, therefore shows partly at full and partly at half strength.
    maskShape->beginFill(0x00FF00, 0.5);
    maskShape->drawRect(25, -5, 30, 30);
    maskShape->beginFill(0x00FF00);
    maskShape->drawRect(30, 0, 12, 20);
    maskShape->endFill();
    mask->addChild(maskShape);
    root->addChild(mask);
    masked->setMask(mask);
    masked->setAlpha(0.8);
    root->addChild(cachedMask);
    cached->setMask(cachedMask);
    cached->setColorTransform(half);
    cached->setCacheAsBitmap(true);
  }
  Matrix view;

  std::vector<std::uint32_t> draw() const {
    Image out(100, 30);
    drawNode(*root, out, view, true, true);
    return out.getPixels();
  }
  int draws() const { return counters[0]->draws + counters[1]->draws + counters[2]->draws; }
  // As if drawn through a layer for the first time (bitmap caches stay).
  void forgetLayers() const {
    // With the slots empty, the next draw has to build the layers again from the current scene,
    // which makes it the reference for a kept layer.
    for (auto& g : {dimmed, masked, cached}) g->layerSlot().reset();
  }
};

}  // namespace

TEST(Render, AGroupDrawnThroughALayerIsDrawnOnceWhileNothingItIsMadeFromChanges) {
  LayeredScene s;
  auto first = s.draw();
  EXPECT_EQ(s.draws(), 3);
  EXPECT_EQ(s.draw(), first);
  EXPECT_EQ(s.draw(), first);
  EXPECT_EQ(s.draws(), 3);
  // The new strip starts at 90 and the last group ends at 80.25, so the two share nothing but the
  // root.
  s.root->addChild(rect(0x000000, 90, 0, 10, 10));
  s.draw();
  EXPECT_EQ(s.draws(), 3) << "a change beside the groups leaves their layers as they are";
}

// Each change, made after a first picture, must show exactly as it does through layers made
// afresh: a layer kept from before the change would show the old picture.
TEST(Render, AKeptLayerGivesWayToAnyChangeInWhatItIsMadeFrom) {
  ColorTransform lighter;
  lighter.redMultiplier = lighter.greenMultiplier = lighter.blueMultiplier = 0.8;
  auto eachGroup = [](LayeredScene& s, const std::function<void(Container&)>& f) {
    for (auto& g : {s.dimmed, s.masked, s.cached}) f(*g);
  };
  auto refill = [](Shape& shape, std::uint32_t rgb, double w, double h) {
    // Without the clear, the new fill would be added on top of the old drawing.
    shape.clear();
    shape.beginFill(rgb);
    shape.drawRect(shape.contentBounds().x, 0, w, h);
    shape.endFill();
  };
  const struct {
    const char* what;
    std::function<void(LayeredScene&)> change;
  } cases[] = {
      {"a child inside moves", [](LayeredScene& s) { for (auto& c : s.counters) c->setX(9); }},
      {"a child inside changes colour",
       [&](LayeredScene& s) { eachGroup(s, [&](Container& g) { refill(static_cast<Shape&>(*g.getChildAt(0)), 0x2050FF, 20, 20); }); }},
      {"the groups move by part of a pixel", [&](LayeredScene& s) { eachGroup(s, [](Container& g) { g.setX(g.x() + 0.5); }); }},
      {"the groups move by whole pixels", [&](LayeredScene& s) { eachGroup(s, [](Container& g) { g.setY(3); }); }},
      {"the groups scale", [&](LayeredScene& s) { eachGroup(s, [](Container& g) { g.setScale(1.2); }); }},
      {"the view turns", [](LayeredScene& s) { s.view = Matrix::rotate(4); }},
      {"the dimming changes",
       [&](LayeredScene& s) {
         // The dimming goes from 0.5 to 0.8. The masked group is left out as it has no colour
         // transform in this scene.
         s.dimmed->setColorTransform(lighter);
         s.cached->setColorTransform(lighter);
       }},
      {"the masks move",
       [](LayeredScene& s) {
         s.mask->setX(1);
         s.cachedMask->setY(6);
       }},
      {"the masks change shape",
       [&](LayeredScene& s) {
         s.maskShape->beginFill(0x00FF00);
         // This solid patch lies inside the half-transparent area, so the mask's bounds stay as
         // they were and only its pixels differ.
         s.maskShape->drawRect(42, 0, 4, 4);
         s.maskShape->endFill();
         refill(*s.cachedMask, 0x00FF00, 3, 3);
       }},
      {"the opacity of the groups changes", [&](LayeredScene& s) { eachGroup(s, [](Container& g) { g.setAlpha(0.4); }); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new scene for each case keeps one change from hiding or causing another.
    LayeredScene kept;
    auto before = kept.draw();
    c.change(kept);
    auto after = kept.draw();
    kept.forgetLayers();
    // The same changed scene, drawn with its layers dropped, serves as the expected picture. The
    // second check is needed because a case that altered nothing visible would pass the first one
    // even with a stale layer.
    EXPECT_EQ(after, kept.draw());
    EXPECT_NE(after, before) << "the change shows";
  }
}
