#include "runtime/display/Picture.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "runtime/display/Renderer.hpp"
#include "runtime/display/TurnedRaster.hpp"

namespace rt {

namespace {

// Below this many pixels a bitmap draws fast enough at any scale and keeps its exact look.
constexpr double kReduceFromPixels = 4e6;
// Drawn at less than half its size, a large bitmap is drawn from a reduced copy.
constexpr double kReduceBelowScale = 0.5;
constexpr int kMaxReduceLevel = 8;

}  // namespace

Picture::Picture(ImagePtr image, bool smoothing) : _image(std::move(image)), _smoothing(smoothing) {}

void Picture::setImage(ImagePtr image) {
  if (image == _image) return;
  _image = std::move(image);
  _reduced.clear();
  _prepared.reset();
  invalidate();
}

const ImagePtr& Picture::reduced(int level) const {
  if (_reducedVersion != _image->version()) {
    _reduced.clear();
    _reducedVersion = _image->version();
  }
  while (static_cast<int>(_reduced.size()) < level) {
    const Image& from = _reduced.empty() ? *_image : *_reduced.back();
    _reduced.push_back(from.halved());
  }
  return _reduced[static_cast<std::size_t>(level - 1)];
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
  bool smooth = _smoothing && ctx.smoothing;
  const ImagePtr* source = &_image;
  if (smooth && ctx.deviceScale > 0 && ctx.deviceScale < kReduceBelowScale &&
      double(_image->width()) * _image->height() >= kReduceFromPixels) {
    // The largest copy still at least as large as it is drawn: the filter then only blends neighbours.
    int level = std::min(kMaxReduceLevel, static_cast<int>(std::floor(std::log2(1 / ctx.deviceScale))));
    if (!ctx.shared) _prepared = reduced(level);
    if (_prepared) source = &_prepared;
  }
  bool reducedCopy = source != &_image;
  cairo_filter_t filter = CAIRO_FILTER_NEAREST;
  // From a reduced copy, drawn at half to full its size, blending neighbours is as good as the
  // wider filter and several times faster.
  if (smooth) filter = !ctx.highQuality ? CAIRO_FILTER_FAST : reducedCopy ? CAIRO_FILTER_BILINEAR : CAIRO_FILTER_GOOD;
  double sx = double(_image->width()) / (*source)->width(), sy = double(_image->height()) / (*source)->height();
  cairo_save(cr);
  cairo_matrix_t toPicture;
  cairo_get_matrix(cr, &toPicture);
  cairo_scale(cr, sx, sy);
  // Turned copies are dimmed themselves; a direct paint dimmed reads a dimmed copy of the bitmap,
  // made only for such a paint.
  if (!TurnedRasters::instance().paint(cr, *source, filter, ctx.alpha, true, ctx)) {
    if (!ctx.shared) _dimmed.keep(*source, ctx.brightness);
    const ImagePtr& direct = ctx.brightness < 1 ? _dimmed.kept() : *source;
    if (!ctx.prepare && direct) {
      cairo_set_matrix(cr, &toPicture);
      cairo_rectangle(cr, 0, 0, _image->width(), _image->height());
      cairo_clip(cr);
      cairo_scale(cr, sx, sy);
      PaintSource from(direct->surface(), ctx.shared);
      cairo_set_source_surface(cr, from.get(), 0, 0);
      cairo_pattern_set_filter(cairo_get_source(cr), filter);
      if (ctx.alpha >= 1) cairo_paint(cr);
      else cairo_paint_with_alpha(cr, ctx.alpha);
    }
  }
  cairo_restore(cr);
}

bool Picture::hitContent(Point local) const {
  if (!_image || !contentBounds().contains(local.x, local.y)) return false;
  return (_image->getPixel32(int(std::floor(local.x)), int(std::floor(local.y))) >> 24) != 0;
}

}  // namespace rt
