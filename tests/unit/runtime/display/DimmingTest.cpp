#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/core/Image.hpp"
#include "runtime/display/Picture.hpp"
#include "runtime/display/Renderer.hpp"
#include "runtime/display/Shape.hpp"
#include "runtime/display/TurnedRaster.hpp"
#include "Pieces.hpp"

using namespace rt;

namespace {

using pieces::ellipse;

NodePtr picture(double x, double y, double degrees, double scale = 1) { return pieces::picture(x, y, degrees, scale, true); }

// Draws a square its own way, knowing nothing of dimming.
class PlainNode : public Node {
 public:
  Rect contentBounds() const override { return {0, 0, 20, 20}; }
  void drawContent(cairo_t* cr, const DrawContext&) const override {
    cairo_set_source_rgb(cr, 0.9, 0.6, 0.2);
    cairo_rectangle(cr, 0, 0, 20, 20);
    cairo_fill(cr);
  }
  bool drawsInBands() const override { return true; }
};

// A square that dims itself and says how it was last drawn: dimmed itself (brightness below 1),
// into a layer (1), or not at all (its count of draws stays).
class Probe : public Node {
 public:
  Rect contentBounds() const override { return {0, 0, 8, 8}; }
  void drawContent(cairo_t* cr, const DrawContext& ctx) const override {
    if (ctx.prepare) return;
    ++draws;
    brightness = ctx.brightness;
    cairo_set_source_rgba(cr, 0.2 * ctx.brightness, 0.9 * ctx.brightness, 0.4 * ctx.brightness, ctx.alpha);
    cairo_rectangle(cr, 0, 0, 8, 8);
    cairo_fill(cr);
  }
  bool drawsInBands() const override { return true; }
  bool drawsOwnAlpha() const override { return true; }
  bool drawsDimmed() const override { return true; }
  // Bands draw at once.
  mutable std::atomic<int> draws = 0;
  mutable std::atomic<double> brightness = 0;
};

ColorTransform darkening(double brightness) {
  ColorTransform ct;
  ct.redMultiplier = ct.greenMultiplier = ct.blueMultiplier = brightness;
  return ct;
}

struct Case {
  std::string name;
  double brightness, alpha;
  bool throughLayer;  // what the dimmed part needs besides its dimming
};

// The dimmed part: a probe, pictures (upright, turned, scaled) and a shape over each other, and
// what the case adds; or a probe alone, deeper down.
ContainerPtr dimmedPart(const Case& c) {
  auto part = std::make_shared<Container>();
  part->setPosition(6, 4);
  part->setColorTransform(darkening(c.brightness));
  part->setAlpha(c.alpha);
  if (c.name == "sole probe at opacity") {
    auto inner = std::make_shared<Container>();
    inner->addChild(std::make_shared<Probe>());
    inner->setPosition(30, 20);
    part->addChild(inner);
    return part;
  }
  part->addChild(std::make_shared<Probe>());
  part->addChild(picture(10, 10, 0, 1));
  part->addChild(picture(30, 20, 17));
  part->addChild(ellipse(0xE0A070, 50, 40, 60, 70, 0.8));
  part->addChild(picture(70, 40, -33, 1.3));
  if (c.name == "a cached child") {
    auto cached = std::make_shared<Container>();
    cached->addChild(ellipse(0x40C060, 0, 0, 30, 20));
    cached->setPosition(90, 15);
    cached->setCacheAsBitmap(true);
    part->addChild(cached);
  } else if (c.name == "a dimmed child") {
    auto inner = std::make_shared<Container>();
    inner->addChild(picture(40, 60, 41));
    inner->setColorTransform(darkening(0.8));
    part->addChild(inner);
  } else if (c.name == "a piece that cannot dim itself") {
    auto plain = std::make_shared<PlainNode>();
    plain->setPosition(100, 70);
    part->addChild(plain);
  }
  return part;
}

const Probe& probeOf(const Container& part) {
  const Node* first = part.getChildAt(0).get();
  if (first->isContainer()) first = static_cast<const Container*>(first)->getChildAt(0).get();
  return *static_cast<const Probe*>(first);
}

ContainerPtr sceneUnder() {
  auto root = std::make_shared<Container>();
  root->addChild(ellipse(0x3399CC, -20, -10, 200, 140));
  root->addChild(ellipse(0xFFFFFF, 100, 20, 50, 60, 0.5));
  return root;
}

constexpr int kW = 160, kH = 120;

std::vector<std::uint32_t> rendered(const Node& root, int bands) {
  Image out(kW, kH, false, 0xFF000000);
  renderNodeInBands(out, root, Matrix{}, RenderSettings{true, false}, bands);
  return out.getPixels();
}

// The layer way, worked out here: the part drawn undimmed into a clear layer, every premultiplied
// colour channel of it times the brightness, the layer laid over the scene below at the part's opacity.
std::vector<std::uint32_t> throughALayer(const Node& part, const Case& c) {
  std::vector<std::uint32_t> under = rendered(*sceneUnder(), 1);
  Image layer(kW, kH, true, 0);
  renderNodeInBands(layer, part, part.localMatrix(), RenderSettings{true, false}, 1);
  // Premultiplied, as the layer holds them.
  cairo_surface_flush(layer.surface());
  const auto* data = cairo_image_surface_get_data(layer.surface());
  int stride = cairo_image_surface_get_stride(layer.surface());
  std::vector<std::uint32_t> out(under.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::uint32_t l = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(i / kW) * stride)[i % kW];
    double la = (l >> 24) / 255.0 * c.alpha;
    std::uint32_t px = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
      double lc = ((l >> shift) & 0xFF) * c.brightness * c.alpha, uc = (under[i] >> shift) & 0xFF;
      px |= static_cast<std::uint32_t>(std::lround(std::clamp(lc + uc * (1 - la), 0.0, 255.0))) << shift;
    }
    out[i] = px;
  }
  return out;
}

// The largest difference of a channel.
int apart(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  int most = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (int shift = 0; shift < 32; shift += 8) {
      most = std::max(most, std::abs(int((a[i] >> shift) & 0xFF) - int((b[i] >> shift) & 0xFF)));
    }
  }
  return most;
}

// Turned pieces drawn directly: a turned copy may put a texel at a turned edge apart from a direct
// draw, which is not what these tests look at.
class Dimming : public ::testing::Test {
 protected:
  void SetUp() override {
    cap = TurnedRasters::instance().capBytes();
    TurnedRasters::instance().setCapBytes(0);
  }
  void TearDown() override { TurnedRasters::instance().setCapBytes(cap); }
  std::size_t cap = 0;
};

}  // namespace

// A dimmed part is drawn dimmed piece by piece the first frame it is seen and while its scale
// changes (a zoom), and from a layer drawn and dimmed once while its scale stays; either way it
// equals the part drawn in a layer and dimmed there, within 2 of 255 per channel (roundings of the
// dimming and of laying pieces over each other in another order), in one band and in several. What
// needs a layer for something besides its dimming always has one.
TEST_F(Dimming, DimmedPiecesEqualTheLayerWayWithinTwoLevels) {
  const Case cases[] = {
      {"pieces", 0.5, 1, false},
      {"pieces, nearly black", 0.1, 1, false},
      {"pieces, black", 0, 1, false},
      {"sole probe at opacity", 0.5, 0.7, false},
      {"group at opacity", 0.5, 0.6, true},
      {"a cached child", 0.5, 1, false},
      {"a dimmed child", 0.5, 1, false},
      {"a piece that cannot dim itself", 0.5, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto root = sceneUnder();
    auto part = dimmedPart(c);
    root->addChild(part);
    const Probe& probe = probeOf(*part);
    std::vector<std::uint32_t> expected = throughALayer(*part, c);

    // The first frame it is seen: by pieces, in bands as in one.
    auto twin = sceneUnder();
    twin->addChild(dimmedPart(c));
    std::vector<std::uint32_t> byPieces = rendered(*root, 1);
    EXPECT_EQ(probe.brightness.load(), c.throughLayer ? 1 : c.brightness);
    EXPECT_EQ(rendered(*twin, 3), byPieces) << "in 3 bands";
    EXPECT_LE(apart(byPieces, expected), 2);

    // The same again: drawn into a layer once, then composited from it.
    std::vector<std::uint32_t> layered = rendered(*root, 3);
    EXPECT_EQ(probe.brightness.load(), 1);
    int draws = probe.draws.load();
    EXPECT_EQ(rendered(*root, 3), layered);
    EXPECT_EQ(probe.draws.load(), draws) << "composited from the layer kept";
    EXPECT_LE(apart(layered, expected), 2);

    // Zoomed: by pieces again; moved at the same scale: through the layer, drawn again.
    part->setScale(0.5);
    std::vector<std::uint32_t> zoomed = rendered(*root, 3);
    EXPECT_EQ(probe.brightness.load(), c.throughLayer ? 1 : c.brightness);
    EXPECT_LE(apart(zoomed, throughALayer(*part, c)), 2);
    rendered(*root, 3);
    part->setX(part->x() + 3);
    draws = probe.draws.load();
    std::vector<std::uint32_t> moved = rendered(*root, 3);
    EXPECT_EQ(probe.brightness.load(), 1);
    EXPECT_GT(probe.draws.load(), draws);
    EXPECT_LE(apart(moved, throughALayer(*part, c)), 2);
  }
}

// Undimmed again, the pieces are drawn as before they were dimmed, in one band and in several.
TEST_F(Dimming, BrightAgainDrawsAsBefore) {
  auto root = sceneUnder();
  auto part = dimmedPart({"pieces", 0.5, 1, false});
  part->setColorTransform({});
  root->addChild(part);
  std::vector<std::uint32_t> bright[] = {rendered(*root, 1), rendered(*root, 2)};
  part->setColorTransform(darkening(0.5));
  EXPECT_NE(rendered(*root, 1), bright[0]);
  EXPECT_NE(rendered(*root, 2), bright[1]);
  part->setColorTransform({});
  EXPECT_EQ(rendered(*root, 1), bright[0]);
  EXPECT_EQ(rendered(*root, 2), bright[1]);
}
