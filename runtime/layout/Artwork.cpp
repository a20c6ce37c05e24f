#include "runtime/layout/Artwork.hpp"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "runtime/core/Log.hpp"
#include "runtime/display/Renderer.hpp"
#include "runtime/display/TurnedRaster.hpp"

namespace rt {

namespace {
// Takes ownership of the error and frees it, so the caller must not use it afterwards. A null
// error is accepted.
std::string takeError(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// The step at or above a scale: 2^(k/3), so that 1, 2 and 0.5 are steps and drawn pixel-exact.
double stepAtOrAbove(double scale) {
  // For 1.5, 3 * log2 is about 1.75, so k is 2 and the step about 1.59. The small subtraction
  // keeps a rounding error just above a whole number from skipping to the next step.
  double k = std::ceil(3 * std::log2(scale) - 1e-6);
  return std::exp2(k / 3);
}
}  // namespace

ArtworkSource::ArtworkSource(std::string svg, std::string context, double width, double height)
    : _svg(std::move(svg)), _context(std::move(context)), _viewport{0, 0, width > 0 ? width : 1, height > 0 ? height : 1} {}

void ArtworkSource::load() {
  if (_state == State::Ready) return;
  if (_state == State::Failed) throw std::runtime_error(_context + ": the drawing does not load");
  // Set before the attempt, so every throw below leaves the source failed: ready() does not try
  // again, and the next load() throws at once.
  _state = State::Failed;
  GError* error = nullptr;
  // No base file: librsvg then loads nothing from outside the document.
  _handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(_svg.data()), _svg.size(), &error);
  if (!_handle) throw std::runtime_error(_context + ": the drawing does not load: " + takeError(error));
  rsvg_handle_set_dpi(_handle, 96);
  RsvgRectangle ink, logical, viewport{_viewport.x, _viewport.y, _viewport.width, _viewport.height};
  // Measured and drawn as a layer: in the document's own coordinates, not moved to the origin.
  if (!rsvg_handle_get_geometry_for_layer(_handle, nullptr, &viewport, &ink, &logical, &error)) {
    g_object_unref(_handle);
    _handle = nullptr;
    throw std::runtime_error(_context + ": the drawing cannot be measured: " + takeError(error));
  }
  _bounds = {ink.x, ink.y, ink.width, ink.height};
  _state = State::Ready;
  // The handle has parsed the text by now; swapping with an empty string also gives back its
  // memory.
  std::string().swap(_svg);
}

bool ArtworkSource::ready() {
  if (_state == State::Pending) {
    try {
      load();
    } catch (const std::runtime_error& e) {
      log(e.what());
    }
  }
  return _state == State::Ready;
}

const Rect& ArtworkSource::bounds() {
  ready();
  return _bounds;
}

ArtworkSource::~ArtworkSource() {
  if (_handle) g_object_unref(_handle);
}

const ArtworkSource::Raster& ArtworkSource::raster(double deviceScale) {
  ready();
  // Written as a negation so that NaN, which fails every comparison, falls back to 1 too.
  if (!(deviceScale > 0) || !std::isfinite(deviceScale)) deviceScale = 1;
  double scale = stepAtOrAbove(deviceScale);
  double longest = std::max(_bounds.width, _bounds.height);
  // With a longest side of 5000 units, a scale of 2 would need 10000 pixels, so it becomes 1.6384.
  // Larger requests end at that same value and share one cache entry.
  if (longest * scale > kMaxRasterSide) scale = kMaxRasterSide / longest;
  for (std::size_t i = 0; i < _cache.size(); ++i) {
    // Exact comparison works because equal steps come out of the same calculation.
    if (_cache[i].scale == scale) {
      // Moves the hit to the front and keeps the others in order. The reference returned points
      // into the cache, so a later raster() call may change what it refers to.
      std::rotate(_cache.begin(), _cache.begin() + static_cast<std::ptrdiff_t>(i), _cache.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      return _cache.front();
    }
  }
  // Rounded outwards so that partly covered edge pixels fit: from 0.4 to 2.4 at scale 1 gives
  // pixels 0 to 3.
  int x0 = static_cast<int>(std::floor(_bounds.x * scale)), y0 = static_cast<int>(std::floor(_bounds.y * scale));
  int x1 = static_cast<int>(std::ceil(_bounds.right() * scale)), y1 = static_cast<int>(std::ceil(_bounds.bottom() * scale));
  auto image = std::make_shared<Image>(std::max(1, x1 - x0), std::max(1, y1 - y0), true, 0);
  if (ready() && !_bounds.empty()) {
    cairo_t* cr = cairo_create(image->surface());
    // Cairo applies the later call first: units are scaled to pixels, then shifted by the
    // whole-pixel origin.
    cairo_translate(cr, -x0, -y0);
    cairo_scale(cr, scale, scale);
    RsvgRectangle viewport{_viewport.x, _viewport.y, _viewport.width, _viewport.height};
    GError* error = nullptr;
    if (!rsvg_handle_render_layer(_handle, cr, nullptr, &viewport, &error)) g_clear_error(&error);
    cairo_destroy(cr);
    image->markDirty();
  }
  ++_rasterisations;
  // A 1-to-2 zoom passes four steps, then passes them again on the way back: all four are kept.
  if (_cache.size() >= 4) _cache.pop_back();
  _cache.insert(_cache.begin(), Raster{std::move(image), scale, x0, y0});
  return _cache.front();
}

void Artwork::drawContent(cairo_t* cr, const DrawContext& ctx) const {
  if (_source->bounds().empty() || ctx.alpha <= 0) return;
  if (!ctx.shared) {
    _lastScale = ctx.deviceScale;
    _prepared = _source->raster(ctx.deviceScale);
  }
  const ArtworkSource::Raster& r = _prepared;
  if (!r.image) return;
  // The raster is at most a step finer than the screen, so low quality reads it unfiltered, at a third of the cost.
  cairo_filter_t filter = CAIRO_FILTER_NEAREST;
  if (ctx.smoothing) filter = ctx.highQuality ? CAIRO_FILTER_GOOD : CAIRO_FILTER_FAST;
  cairo_save(cr);
  cairo_scale(cr, 1 / r.scale, 1 / r.scale);
  cairo_save(cr);
  cairo_translate(cr, r.originX, r.originY);
  bool turned = TurnedRasters::instance().paint(cr, r.image, filter, ctx.alpha, false, ctx);
  cairo_restore(cr);
  // Turned copies are dimmed themselves; a direct paint dimmed reads a dimmed copy of the raster,
  // made only for such a paint.
  if (!turned && !ctx.shared) _dimmed.keep(r.image, ctx.brightness);
  const ImagePtr& direct = ctx.brightness < 1 ? _dimmed.kept() : r.image;
  if (!turned && !ctx.prepare && direct) {
    PaintSource from(direct->surface(), ctx.shared);
    cairo_set_source_surface(cr, from.get(), r.originX, r.originY);
    cairo_pattern_set_filter(cairo_get_source(cr), filter);
    if (ctx.alpha >= 1) cairo_paint(cr);
    else cairo_paint_with_alpha(cr, ctx.alpha);
  }
  cairo_restore(cr);
}

bool Artwork::hitContent(Point local) const {
  if (!_source->bounds().contains(local.x, local.y)) return false;
  // Uses the scale of the last draw, 1 before the first, so a test after drawing normally finds
  // its raster in the cache.
  const auto& r = _source->raster(_lastScale);
  int px = static_cast<int>(std::floor(local.x * r.scale)) - r.originX;
  int py = static_cast<int>(std::floor(local.y * r.scale)) - r.originY;
  if (px < 0 || py < 0 || px >= r.image->width() || py >= r.image->height()) return false;
  return (r.image->getPixel32(px, py) >> 24) != 0;
}

}  // namespace rt
