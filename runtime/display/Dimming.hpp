#pragma once
#include <cstdint>
#include <memory>

#include "runtime/core/Image.hpp"

typedef struct _cairo_surface cairo_surface_t;

namespace rt {

// Darkens premultiplied ARGB32 pixels in place: each colour channel times `brightness` (0 to 1),
// alpha as it is. One rounding for every way a dimmed piece is drawn, so that they agree.
void darkenPixels(cairo_surface_t* surface, double brightness);

// A bitmap dimmed once and kept for as long as the bitmap and the brightness stay: a dimmed piece
// is then drawn from it like any bitmap, with no layer of its own.
class DimmedCopy {
 public:
  // Keeps the copy of `image` at `brightness`, made unless the one kept is of the same. At full
  // brightness the copy kept stays for the next dimming, and with it the turned copies made of it.
  void keep(const ImagePtr& image, double brightness);
  // The copy last made or kept (for bands drawing at once, which only read it).
  const ImagePtr& kept() const { return _copy; }

 private:
  std::weak_ptr<Image> _from;
  std::uint64_t _version = 0;
  double _brightness = 1;
  ImagePtr _copy;
};

}  // namespace rt
