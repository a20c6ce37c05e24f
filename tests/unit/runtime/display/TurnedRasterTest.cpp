#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "runtime/core/Image.hpp"
#include "runtime/display/Picture.hpp"
#include "runtime/display/Renderer.hpp"
#include "runtime/display/TurnedRaster.hpp"

using namespace rt;

namespace {

// Hard edges, a gradient and a see-through corner: what sampling differences show on.
ImagePtr pattern() {
  auto image = std::make_shared<Image>(48, 36, true, 0);
  for (int y = 0; y < 36; ++y) {
    for (int x = 0; x < 48; ++x) {
      std::uint32_t argb = ((x / 6 + y / 6) % 2) ? 0xFFE04030u : (0xFF000000u | std::uint32_t(x * 5) << 8 | std::uint32_t(y * 7));
      if (x > 40 && y > 28) argb = 0x80FFFFFFu;
      image->setPixel32(x, y, argb);
    }
  }
  return image;
}

std::vector<std::uint32_t> draw(const Node& node, const Matrix& m, bool highQuality) {
  Image out(120, 120, false, 0xFF204060);
  cairo_t* cr = cairo_create(out.surface());
  renderNode(cr, out.width(), out.height(), node, m, RenderSettings{true, highQuality});
  cairo_destroy(cr);
  out.markDirty();
  return out.getPixels();
}

int differing(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  int n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

struct CapGuard {
  std::size_t cap = TurnedRasters::instance().capBytes();
  CapGuard() { TurnedRasters::instance().clear(); }
  ~CapGuard() {
    TurnedRasters::instance().setCapBytes(cap);
    TurnedRasters::instance().clear();
  }
};

// A picture made where the last one lived, as an allocator may put it once that one is gone.
ImagePtr inTheSamePlace(int width, int height) {
  alignas(Image) static unsigned char place[sizeof(Image)];
  return ImagePtr(new (place) Image(width, height, true, 0), [](Image* image) { image->~Image(); });
}

}  // namespace

// A copy samples as the direct paint does; only pixman's fixed-point rounding of a transform placed
// elsewhere can move a sample that lies within 1/65536 pixel of a texel's edge to the neighbour: at
// most 1 % of the piece's pixels differ.
TEST(TurnedRasters, CopyDrawsAsTheDirectPaintOverAnglesScalesAndSubPixelPositions) {
  CapGuard guard;
  auto picture = std::make_shared<Picture>(pattern(), true);
  struct Case {
    double degrees, scale, dx, dy;
    bool highQuality;
  } cases[] = {
      {7, 1, 0, 0, false},       {-12.5, 1, 0.25, 0.5, false}, {33, 0.8, 0.7, 0.1, false}, {90, 1, 0, 0, false},
      {180, 1.26, 0.5, 0.5, false}, {-45, 0.63, 0.33, 0.9, true}, {7, 1, 0.5, 0.5, true},     {200, 1.9, 0.1, 0.6, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.degrees << " degrees at " << c.scale << " + (" << c.dx << ", " << c.dy << ")");
    Matrix m = Matrix::translate(-24, -18)
                   .then(Matrix::rotate(c.degrees))
                   .then(Matrix::scale(c.scale, c.scale))
                   .then(Matrix::translate(60 + c.dx, 60 + c.dy));
    TurnedRasters::instance().setCapBytes(0);
    auto direct = draw(*picture, m, c.highQuality);
    TurnedRasters::instance().setCapBytes(TurnedRasters::kDefaultCapBytes);
    std::size_t made = TurnedRasters::instance().copiesMade();
    EXPECT_EQ(draw(*picture, m, c.highQuality), direct);  // first sighting: drawn directly
    auto copied = draw(*picture, m, c.highQuality);
    EXPECT_EQ(TurnedRasters::instance().copiesMade(), made + 1);
    int tolerance = static_cast<int>(48 * 36 * c.scale * c.scale / 100);
    EXPECT_LE(differing(copied, direct), tolerance);
    // Moved by whole pixels, the same copy serves.
    auto moved = draw(*picture, m.then(Matrix::translate(-3, 2)), c.highQuality);
    EXPECT_EQ(TurnedRasters::instance().copiesMade(), made + 1);
    TurnedRasters::instance().setCapBytes(0);
    EXPECT_LE(differing(moved, draw(*picture, m.then(Matrix::translate(-3, 2)), c.highQuality)), tolerance);
  }
}

TEST(TurnedRasters, UprightAndMovingPiecesAreDrawnDirectly) {
  CapGuard guard;
  auto picture = std::make_shared<Picture>(pattern(), true);
  std::size_t made = TurnedRasters::instance().copiesMade();
  for (int i = 0; i < 3; ++i) draw(*picture, Matrix::scale(1.5, 1.5).then(Matrix::translate(3.5, 2)), false);
  // A zoom: a new transform on every frame.
  for (int i = 0; i < 6; ++i) draw(*picture, Matrix::rotate(17).then(Matrix::scale(1 + i * 0.05, 1 + i * 0.05)), false);
  EXPECT_EQ(TurnedRasters::instance().copiesMade(), made);
}

TEST(TurnedRasters, ACopyIsMadeAgainWhenThePictureChanges) {
  CapGuard guard;
  auto image = pattern();
  auto picture = std::make_shared<Picture>(image, true);
  Matrix m = Matrix::rotate(23).then(Matrix::translate(50, 20));
  std::size_t made = TurnedRasters::instance().copiesMade();
  draw(*picture, m, false);
  draw(*picture, m, false);
  image->fill(0xFF00FF00);
  picture->invalidate();
  TurnedRasters::instance().setCapBytes(0);
  auto direct = draw(*picture, m, false);
  TurnedRasters::instance().setCapBytes(TurnedRasters::kDefaultCapBytes);
  draw(*picture, m, false);
  EXPECT_LE(differing(draw(*picture, m, false), direct), 17);
  EXPECT_EQ(TurnedRasters::instance().copiesMade(), made + 2);
}

TEST(TurnedRasters, CopiesStayUnderTheCapLeastRecentlyUsedFirst) {
  CapGuard guard;
  auto picture = std::make_shared<Picture>(pattern(), true);
  // Each copy of the 48 x 36 pattern turned a little is about 51 x 41 pixels, 8 KiB.
  TurnedRasters::instance().setCapBytes(100 << 10);
  std::size_t made = TurnedRasters::instance().copiesMade();
  for (int round = 0; round < 2; ++round) {
    for (int angle = 1; angle <= 20; ++angle) {
      Matrix m = Matrix::rotate(angle * 0.5).then(Matrix::translate(30, 30));
      draw(*picture, m, false);
      draw(*picture, m, false);
      EXPECT_LE(TurnedRasters::instance().bytesHeld(), 100u << 10);
    }
  }
  EXPECT_GT(TurnedRasters::instance().bytesHeld(), 0u);
  // Twenty copies do not fit: the second round makes them again.
  EXPECT_EQ(TurnedRasters::instance().copiesMade(), made + 40);
}

// A sighting is of an image, not of an address: a new picture where a gone one lived is not taken
// for it, so whether a piece is drawn from a copy never hangs on where the allocator put its image.
TEST(TurnedRasters, ANewPictureWhereAGoneOneLivedIsNotTakenForIt) {
  CapGuard guard;
  const Matrix m = Matrix::rotate(23).then(Matrix::translate(50, 20));
  const std::size_t made = TurnedRasters::instance().copiesMade();
  const Image* first = nullptr;
  for (int i = 0; i < 2; ++i) {
    ImagePtr image = inTheSamePlace(48, 36);
    if (i == 0) first = image.get();
    ASSERT_EQ(image.get(), first);
    image->fill(0xFFE04030);
    draw(*std::make_shared<Picture>(image, true), m, false);
  }
  EXPECT_EQ(TurnedRasters::instance().copiesMade(), made) << "each picture was seen once";
}
