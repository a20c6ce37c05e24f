/*
 * Draws small scenes whole and in bands and demands identical pixels, then runs the band workers
 * by themselves. A scene is a tree built for a named kind, and one helper renders it either way
 * into a fresh image and returns the pixels. The renderer keeps turned copies between draws, so
 * the order of draws matters: the reference is taken only after warm-up draws of the same tree.
 */
#include <gtest/gtest.h>

#include <cairo.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/core/Image.hpp"
#include "runtime/display/BandWorkers.hpp"
#include "runtime/display/Picture.hpp"
#include "runtime/display/Renderer.hpp"
#include "runtime/display/Shape.hpp"
#include "Pieces.hpp"

using namespace rt;

namespace {

using pieces::ellipse;

NodePtr turnedPicture(double x, double y, double degrees, double scale = 1) { return pieces::picture(x, y, degrees, scale); }

// A scene like the final screen's, a piece of each kind the renderer treats apart.
ContainerPtr scene(const std::string& kind) {
  auto root = std::make_shared<Container>();
  root->addChild(ellipse(0x3399CC, -20, -10, 200, 140));
  auto hand = std::make_shared<Container>();
  root->addChild(hand);
  hand->addChild(turnedPicture(30, 20, 17));
  hand->addChild(ellipse(0xE0A070, 50, 40, 60, 70, 0.8));
  hand->addChild(turnedPicture(90, 50, -33, 1.3));
  // Each branch changes one thing about the same base. A kind that matches no branch, as "turned
  // pictures" does, leaves the base as it is, and so would a misspelt one.
  if (kind == "dimmed layer") {
    ColorTransform dim;
    dim.redMultiplier = dim.greenMultiplier = dim.blueMultiplier = 0.5;
    hand->setColorTransform(dim);
  } else if (kind == "flattened photo") {
    auto holder = std::make_shared<Container>();
    holder->addChild(turnedPicture(0, 0, 8));
    holder->setPosition(60, 30);
    holder->setCacheAsBitmap(true);
    // The mask is a child of root, not of holder, so its position is in root's coordinates, close
    // to holder's 60, 30.
    auto mask = ellipse(0xFFFFFF, 62, 32, 30, 36);
    root->addChild(holder);
    root->addChild(mask);
    holder->setMask(mask);
  } else if (kind == "mid-zoom") {
    hand->setScale(1.37);
    hand->setPosition(-31.3, -18.7);
  } else if (kind == "group opacity") {
    hand->setAlpha(0.6);
  }
  return root;
}

// A band count of 0 means one plain renderNode call; other counts go through renderNodeInBands.
// Both start from opaque black with the same matrix and settings.
std::vector<std::uint32_t> drawn(const Node& root, int bands, bool highQuality) {
  Image out(160, 120, false, 0xFF000000);
  RenderSettings settings{true, highQuality};
  if (bands == 0) {
    cairo_t* cr = cairo_create(out.surface());
    renderNode(cr, out.width(), out.height(), root, Matrix{}, settings);
    cairo_destroy(cr);
    // Cairo drew straight onto the surface, so the image is told before its pixels are read.
    out.markDirty();
  } else {
    renderNodeInBands(out, root, Matrix{}, settings, bands);
  }
  return out.getPixels();
}

}  // namespace

TEST(Bands, DrawingInBandsEqualsOneDrawingPixelForPixel) {
  for (bool highQuality : {false, true}) {
    for (std::string kind : {"turned pictures", "dimmed layer", "flattened photo", "mid-zoom", "group opacity"}) {
      SCOPED_TRACE(kind + (highQuality ? ", high quality" : ", low quality"));
      auto root = scene(kind);
      // Twice first, so that the turned copies due are made and both ways read the same ones.
      drawn(*root, 0, highQuality);
      drawn(*root, 0, highQuality);
      auto serial = drawn(*root, 0, highQuality);
      // One band takes the banded path without a split; 7 divides neither 160 nor 120, so its
      // bands cannot all be equal.
      for (int bands : {1, 2, 3, 7}) EXPECT_EQ(drawn(*root, bands, highQuality), serial) << bands << " bands";
    }
  }
}

TEST(Bands, WorkersRunEveryBandOnceAndPassOnAThrow) {
  BandWorkers workers(3);
  // Counts below and above the 3 given to the workers.
  for (int count : {1, 2, 7, 40}) {
    std::vector<int> runs(static_cast<std::size_t>(count));
    // Each band has its own element, so plain increments do not collide; a skipped or repeated
    // band shows as a value other than 1.
    workers.run(count, [&](int i) { ++runs[static_cast<std::size_t>(i)]; });
    EXPECT_EQ(runs, std::vector<int>(static_cast<std::size_t>(count), 1)) << count;
  }
  EXPECT_THROW(workers.run(5, [](int i) {
    if (i == 3) throw std::runtime_error("band 3");
  }),
               std::runtime_error);
  // The same workers must still serve after a throw.
  int after = 0;
  // Bands may run at once and share this counter, so the increment is atomic. Reading it plainly
  // afterwards relies on run returning only when all bands are done.
  workers.run(4, [&](int) { __atomic_add_fetch(&after, 1, __ATOMIC_RELAXED); });
  EXPECT_EQ(after, 4);
}
