#pragma once
// Pieces the renderer tests draw their scenes from.
#include <memory>

#include "runtime/core/Image.hpp"
#include "runtime/display/Picture.hpp"
#include "runtime/display/Shape.hpp"

namespace pieces {

inline rt::ShapePtr ellipse(std::uint32_t rgb, double x, double y, double w, double h, double alpha = 1) {
  auto s = std::make_shared<rt::Shape>();
  s->beginFill(rgb, alpha);
  s->drawRoundRect(x, y, w, h, w, h);
  s->endFill();
  return s;
}

// A photo of colour ramps; with soft edges, half-covered pixels at its border and a see-through corner.
inline rt::ImagePtr photo(int w, int h, bool softEdges = false) {
  auto image = std::make_shared<rt::Image>(w, h, softEdges, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint32_t a = !softEdges ? 0xFF : x == 0 || y == 0 || x == w - 1 || y == h - 1 ? 0x80 : x + y < 8 ? 0 : 0xFF;
      image->setPixel32(x, y, a << 24 | std::uint32_t(x * 9 & 0xFF) << 16 | std::uint32_t(y * 13 & 0xFF) << 8 | std::uint32_t((x ^ y) * 5 & 0xFF));
    }
  }
  return image;
}

// A smoothed 40 x 30 photo placed, turned and scaled.
inline rt::NodePtr picture(double x, double y, double degrees, double scale = 1, bool softEdges = false) {
  auto p = std::make_shared<rt::Picture>(photo(40, 30, softEdges), true);
  p->setPosition(x, y);
  p->setRotation(degrees);
  p->setScale(scale);
  return p;
}

}  // namespace pieces
