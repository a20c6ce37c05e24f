#include "runtime/display/TurnedRaster.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <list>
#include <mutex>
#include <unordered_map>

#include "runtime/display/Dimming.hpp"
#include "runtime/display/Renderer.hpp"

namespace rt {

namespace {

// Transforms seen once, remembered so that a second sighting makes a copy.
constexpr std::size_t kMaxSeen = 1024;
constexpr int kMaxCopySide = 8192;

struct Key {
  const Image* image = nullptr;
  std::uint64_t version = 0;
  double a = 0, b = 0, c = 0, d = 0;
  double fx = 0, fy = 0;  // the translation's fraction
  double brightness = 1;
  int filter = 0, antialias = 0;
  bool clipToImage = false;
  bool operator==(const Key&) const = default;
};

struct KeyHash {
  std::size_t operator()(const Key& k) const {
    std::uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const void* p, std::size_t n) {
      const auto* b = static_cast<const unsigned char*>(p);
      for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    };
    mix(&k.image, sizeof k.image);
    mix(&k.version, sizeof k.version);
    for (double v : {k.a, k.b, k.c, k.d, k.fx, k.fy, k.brightness}) mix(&v, sizeof v);
    std::int64_t rest = (std::int64_t(k.filter) << 16) ^ (std::int64_t(k.antialias) << 1) ^ std::int64_t(k.clipToImage);
    mix(&rest, sizeof rest);
    return static_cast<std::size_t>(h);
  }
};

struct Copy {
  Key key;
  std::weak_ptr<const Image> image;  // a key's image pointer means nothing once the image is gone
  cairo_surface_t* surface = nullptr;
  int x = 0, y = 0;  // the copy's top-left relative to the whole-pixel part of the translation
  std::size_t bytes = 0;
};

}  // namespace

struct TurnedRasters::Impl {
  mutable std::mutex mutex;
  std::size_t cap = kDefaultCapBytes, held = 0, made = 0;
  std::list<Copy> copies;  // most recent first
  std::unordered_map<Key, std::list<Copy>::iterator, KeyHash> byKey;
  // A sighting keeps its image weakly: a new image where a gone one lived has not been seen, however
  // the allocator reuses addresses (else whether it is copied would change from run to run).
  struct Sighting {
    Key key;
    std::weak_ptr<const Image> image;
  };
  std::list<Sighting> seen;  // most recent first
  std::unordered_map<Key, std::list<Sighting>::iterator, KeyHash> seenByKey;

  void drop(std::list<Copy>::iterator it) {
    held -= it->bytes;
    cairo_surface_destroy(it->surface);
    byKey.erase(it->key);
    copies.erase(it);
  }
  void trimTo(std::size_t bytes) {
    while (held > bytes && !copies.empty()) drop(std::prev(copies.end()));
  }
  void clear() {
    trimTo(0);
    seen.clear();
    seenByKey.clear();
  }
  // True the second time a key comes: the first only remembers it.
  bool seenBefore(const Key& key, const std::shared_ptr<const Image>& image) {
    if (auto it = seenByKey.find(key); it != seenByKey.end()) {
      bool same = !it->second->image.expired();
      seen.erase(it->second);
      seenByKey.erase(it);
      if (same) return true;
    }
    seen.push_front({key, image});
    seenByKey[key] = seen.begin();
    if (seen.size() > kMaxSeen) {
      seenByKey.erase(seen.back().key);
      seen.pop_back();
    }
    return false;
  }
  void insert(Copy entry) {
    forgetGoneImages();
    trimTo(cap - std::min(cap, entry.bytes));
    copies.push_front(entry);
    byKey[entry.key] = copies.begin();
    held += entry.bytes;
    ++made;
  }
  // A dimmed copy darkened from the undimmed one of the same transform, when there is one: no
  // sampling again, and no second sighting needed, the transform having come back already.
  bool darkenedFromBright(const Key& key, const std::shared_ptr<const Image>& image) {
    Key bright = key;
    bright.brightness = 1;
    auto it = byKey.find(bright);
    if (it == byKey.end() || it->second->image.expired()) return false;
    const Copy& from = *it->second;
    int w = cairo_image_surface_get_width(from.surface), h = cairo_image_surface_get_height(from.surface);
    cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(copy) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(copy);
      return false;
    }
    cairo_surface_flush(copy);
    std::memcpy(cairo_image_surface_get_data(copy), cairo_image_surface_get_data(from.surface),
                static_cast<std::size_t>(cairo_image_surface_get_stride(copy)) * h);
    cairo_surface_mark_dirty(copy);
    darkenPixels(copy, key.brightness);
    insert(Copy{key, image, copy, from.x, from.y, from.bytes});
    return true;
  }
  // A copy sampled from the image at transform m (the image's own at its whole-pixel place), made
  // the second time its key comes; false when it is not made.
  bool sampled(const Key& key, const std::shared_ptr<const Image>& image, const cairo_matrix_t& m, bool clipToImage) {
    // Where the image lands at the fractional translation, with a pixel to spare each side for
    // the filters' reach.
    cairo_matrix_t at = m;
    at.x0 = key.fx;
    at.y0 = key.fy;
    double xs[4] = {0, double(image->width()), 0, double(image->width())};
    double ys[4] = {0, 0, double(image->height()), double(image->height())};
    double l = 1e300, t = 1e300, r = -1e300, b = -1e300;
    for (int i = 0; i < 4; ++i) {
      double px = xs[i], py = ys[i];
      cairo_matrix_transform_point(&at, &px, &py);
      l = std::min(l, px), t = std::min(t, py), r = std::max(r, px), b = std::max(b, py);
    }
    int x0 = static_cast<int>(std::floor(l)) - 1, y0 = static_cast<int>(std::floor(t)) - 1;
    double w = std::ceil(r) + 1 - x0, h = std::ceil(b) + 1 - y0;
    if (w > kMaxCopySide || h > kMaxCopySide || w * h * 4 > double(cap) / 4) return false;
    if (!seenBefore(key, image)) return false;
    cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(w), int(h));
    if (cairo_surface_status(copy) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(copy);
      return false;
    }
    cairo_t* ccr = cairo_create(copy);
    cairo_set_antialias(ccr, cairo_antialias_t(key.antialias));
    at.x0 -= x0;
    at.y0 -= y0;
    cairo_set_matrix(ccr, &at);
    if (clipToImage) {
      cairo_rectangle(ccr, 0, 0, image->width(), image->height());
      cairo_clip(ccr);
    }
    cairo_set_source_surface(ccr, image->surface(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(ccr), cairo_filter_t(key.filter));
    cairo_paint(ccr);
    cairo_destroy(ccr);
    cairo_surface_flush(copy);
    if (key.brightness < 1) darkenPixels(copy, key.brightness);
    insert(Copy{key, image, copy, x0, y0, std::size_t(w * h * 4)});
    return true;
  }
  void forgetGoneImages() {
    for (auto it = copies.begin(); it != copies.end();) {
      auto next = std::next(it);
      if (it->image.expired()) drop(it);
      it = next;
    }
  }
};

TurnedRasters::TurnedRasters() : _impl(std::make_unique<Impl>()) {}

TurnedRasters::~TurnedRasters() { _impl->clear(); }

TurnedRasters& TurnedRasters::instance() {
  static TurnedRasters rasters;
  return rasters;
}

bool TurnedRasters::paint(cairo_t* cr, const ImagePtr& image, int filter, double alpha, bool clipToImage,
                          const DrawContext& ctx) {
  if (!image || cairo_get_operator(cr) != CAIRO_OPERATOR_OVER) return false;
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  if (m.xy == 0 && m.yx == 0) return false;  // upright: pixman copies or scales it fast already
  if (!std::isfinite(m.xx) || !std::isfinite(m.yx) || !std::isfinite(m.xy) || !std::isfinite(m.yy) ||
      !std::isfinite(m.x0) || !std::isfinite(m.y0) || std::abs(m.x0) > 1e9 || std::abs(m.y0) > 1e9) {
    return false;
  }
  Key key;
  key.image = image.get();
  key.version = image->version();
  key.a = m.xx;
  key.b = m.yx;
  key.c = m.xy;
  key.d = m.yy;
  double wholeX = std::floor(m.x0), wholeY = std::floor(m.y0);
  key.fx = m.x0 - wholeX;  // exact in floating point
  key.fy = m.y0 - wholeY;
  key.brightness = ctx.brightness;
  key.filter = filter;
  key.antialias = cairo_get_antialias(cr);
  key.clipToImage = clipToImage;

  cairo_surface_t* surface = nullptr;
  int x = 0, y = 0;
  {
    Impl& s = *_impl;
    std::lock_guard lock(s.mutex);
    if (auto it = s.byKey.find(key); it != s.byKey.end() && !it->second->image.expired()) {
      s.copies.splice(s.copies.begin(), s.copies, it->second);
    } else {
      if (ctx.shared) return false;
      if (it != s.byKey.end()) s.drop(it->second);
      bool made = (key.brightness < 1 && s.darkenedFromBright(key, image)) || s.sampled(key, image, m, clipToImage);
      if (!made) return false;
    }
    if (ctx.prepare) return true;
    const Copy& c = s.copies.front();
    surface = cairo_surface_reference(c.surface);
    x = c.x;
    y = c.y;
  }
  PaintSource source(surface, ctx.shared);
  cairo_save(cr);
  cairo_identity_matrix(cr);
  cairo_set_source_surface(cr, source.get(), wholeX + x, wholeY + y);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  if (alpha >= 1) cairo_paint(cr);
  else cairo_paint_with_alpha(cr, alpha);
  cairo_restore(cr);
  cairo_surface_destroy(surface);
  return true;
}

void TurnedRasters::setCapBytes(std::size_t bytes) {
  std::lock_guard lock(_impl->mutex);
  _impl->cap = bytes;
  _impl->trimTo(bytes);
}

std::size_t TurnedRasters::capBytes() const {
  std::lock_guard lock(_impl->mutex);
  return _impl->cap;
}

std::size_t TurnedRasters::bytesHeld() const {
  std::lock_guard lock(_impl->mutex);
  return _impl->held;
}

std::size_t TurnedRasters::copiesMade() const {
  std::lock_guard lock(_impl->mutex);
  return _impl->made;
}

void TurnedRasters::clear() {
  std::lock_guard lock(_impl->mutex);
  _impl->clear();
}

}  // namespace rt
