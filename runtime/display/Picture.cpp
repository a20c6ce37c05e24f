#include "runtime/display/Picture.hpp"

#include <cairo.h>

#include <cmath>

namespace rt {

Picture::Picture(ImagePtr image, bool smoothing) : _image(std::move(image)), _smoothing(smoothing) {}

void Picture::setImage(ImagePtr image) {
  if (image == _image) return;
  _image = std::move(image);
  invalidate();
}

void Picture::setSmoothing(bool v) {
  if (v == _smoothing) return;
  _smoothing = v;
  invalidate();
}

Rect Picture::contentBounds() const {
  if (!_image) return {};
  return {0, 0, double(_image->width()), double(_image->height())};
}

void Picture::drawContent(cairo_t* cr, const DrawContext& ctx) const {
  if (!_image || ctx.alpha <= 0) return;
  cairo_save(cr);
  cairo_rectangle(cr, 0, 0, _image->width(), _image->height());
  cairo_clip(cr);
  cairo_set_source_surface(cr, _image->surface(), 0, 0);
  cairo_filter_t filter = CAIRO_FILTER_NEAREST;
  if (_smoothing && ctx.smoothing) filter = ctx.highQuality ? CAIRO_FILTER_GOOD : CAIRO_FILTER_FAST;
  cairo_pattern_set_filter(cairo_get_source(cr), filter);
  if (ctx.alpha >= 1) cairo_paint(cr);
  else cairo_paint_with_alpha(cr, ctx.alpha);
  cairo_restore(cr);
}

bool Picture::hitContent(Point local) const {
  if (!_image || !contentBounds().contains(local.x, local.y)) return false;
  return (_image->getPixel32(int(std::floor(local.x)), int(std::floor(local.y))) >> 24) != 0;
}

}  // namespace rt
