// Photos with faces where a test puts them, built from the small face fixtures: the head of
// astronaut-head.jpg drawn at given places and sizes on a plain backdrop, or the cat of chelsea.jpg.
#pragma once
#include <cairo.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/core/Files.hpp"
#include "runtime/core/Image.hpp"
#include "runtime/display/Geometry.hpp"
#include "tests/unit/runtime/core/JpegFixtures.hpp"

namespace face_photos {

// The face of astronaut-head.jpg, forehead to chin, in its pixels.
inline const rt::Rect kHeadFace{78, 80, 92, 102};

inline std::string fixturePath(const std::string& name) {
  return std::string(QUILLABY_SOURCE_DIR) + "/tests/fixtures/faces/" + name;
}

inline rt::ImagePtr fixture(const std::string& name) {
  auto bytes = rt::files::readFile(fixturePath(name));
  if (!bytes) throw std::runtime_error("no fixture " + name);
  auto image = rt::Image::decode(*bytes);
  if (!image) throw std::runtime_error("fixture " + name + " does not decode");
  return image;
}

struct Head {
  double x, y, scale;  // where the fixture's top-left corner goes, and its size
};

struct Photo {
  rt::ImagePtr image;
  std::vector<rt::Rect> faces;  // as placed
};

// A w x h photo on a soft gradient with the heads drawn in the order given.
inline Photo withHeads(int w, int h, const std::vector<Head>& heads) {
  Photo p{std::make_shared<rt::Image>(w, h, false), {}};
  auto head = fixture("astronaut-head.jpg");
  cairo_t* cr = cairo_create(p.image->surface());
  cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, w, h);
  cairo_pattern_add_color_stop_rgb(sky, 0, 0.78, 0.86, 0.93);
  cairo_pattern_add_color_stop_rgb(sky, 1, 0.93, 0.88, 0.80);
  cairo_set_source(cr, sky);
  cairo_paint(cr);
  cairo_pattern_destroy(sky);
  for (const Head& at : heads) {
    cairo_save(cr);
    cairo_translate(cr, at.x, at.y);
    cairo_scale(cr, at.scale, at.scale);
    cairo_set_source_surface(cr, head->surface(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_restore(cr);
    const rt::Rect& f = kHeadFace;
    p.faces.push_back({at.x + f.x * at.scale, at.y + f.y * at.scale, f.width * at.scale, f.height * at.scale});
  }
  cairo_destroy(cr);
  cairo_surface_mark_dirty(p.image->surface());
  p.image->markDirty();
  return p;
}

// The photo as a phone stores it: JPEG, and with orientation 6 its pixels a quarter turn
// anticlockwise, so that only a reader of the EXIF tag sees it upright.
inline jpeg_fixture::Bytes stored(const rt::Image& upright, int orientation = 1) {
  std::vector<std::uint32_t> px = upright.getPixels();
  const int w = upright.width(), h = upright.height();
  if (orientation == 1) return jpeg_fixture::encode(w, h, [&](int x, int y) { return px[static_cast<std::size_t>(y) * w + x]; });
  if (orientation != 6) throw std::invalid_argument("orientation 1 or 6");
  auto turned = jpeg_fixture::encode(h, w, [&](int x, int y) { return px[static_cast<std::size_t>(x) * w + (w - 1 - y)]; });
  return jpeg_fixture::withOrientation(turned, 6);
}

}  // namespace face_photos
