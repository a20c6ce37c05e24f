#include "runtime/display/Renderer.hpp"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "runtime/display/BandWorkers.hpp"
#include "runtime/display/Dimming.hpp"
#include "runtime/display/Stage.hpp"

namespace rt {

// A node's drawing kept as pixels, with the linear part of the transform it was drawn under.
struct Node::CacheSlot {
  cairo_surface_t* surface = nullptr;
  std::uint64_t revision = 0;
  double a = 0, b = 0, c = 0, d = 0;
  double offsetX = 0, offsetY = 0;  // the surface's top-left minus the transform's translation
  int width = 0, height = 0;
  ~CacheSlot() {
    if (surface) cairo_surface_destroy(surface);
  }
};

// A node's drawing finished with its colour transform and mask, and everything it was made from:
// while none of that changes, later frames composite it again instead of drawing it. The node's own
// opacity is applied as it is composited, but for a masked node, where it goes with the mask.
struct Node::LayerSlot {
  struct Key {
    std::uint64_t revision = 0, maskRevision = 0;
    Matrix matrix, maskMatrix;  // the node's and its mask's transforms to the target
    double cacheX = 0, cacheY = 0;  // where the bitmap cache it was copied from was placed
    int x = 0, y = 0, width = 0, height = 0;
    ColorTransform colorTransform;
    double maskedAlpha = 1;
    bool smoothing = true, highQuality = true;
    bool operator==(const Key&) const = default;
  };
  Key key;
  cairo_surface_t* surface = nullptr;
  ~LayerSlot() {
    if (surface) cairo_surface_destroy(surface);
  }
};

namespace {

// Larger caches are not worth their memory: such a node is drawn directly.
constexpr double kMaxCachePixels = 4096.0 * 4096.0;

struct IntRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool empty() const { return w <= 0 || h <= 0; }
};

IntRect outward(const Rect& r) {
  if (r.empty()) return {};
  double l = std::floor(r.x), t = std::floor(r.y), rr = std::ceil(r.right()), bb = std::ceil(r.bottom());
  // Far-off geometry is clipped by the caller; this only keeps the casts defined.
  auto clampInt = [](double v) { return static_cast<int>(std::clamp(v, -1e9, 1e9)); };
  return {clampInt(l), clampInt(t), clampInt(rr - l), clampInt(bb - t)};
}

IntRect intersect(const IntRect& a, const IntRect& b) {
  int l = std::max(a.x, b.x), t = std::max(a.y, b.y);
  int r = std::min(a.x + a.w, b.x + b.w), bt = std::min(a.y + a.h, b.y + b.h);
  if (r <= l || bt <= t) return {};
  return {l, t, r - l, bt - t};
}

bool overlaps(const Rect& r, const IntRect& area) {
  return !r.empty() && r.right() > area.x && r.bottom() > area.y && r.x < area.x + area.w && r.y < area.y + area.h;
}

void setMatrix(cairo_t* cr, const Matrix& m) {
  cairo_matrix_t cm;
  cairo_matrix_init(&cm, m.a, m.b, m.c, m.d, m.tx, m.ty);
  cairo_set_matrix(cr, &cm);
}

// One walk over the tree: preparing (ctx.prepare: layers and caches made, nothing painted on the
// target), drawing with all of that only read (ctx.shared), or an ordinary drawing into a layer.
struct Pass {
  cairo_t* cr;
  int width, height;
  DrawContext ctx;
  const Node* root;
  Matrix rootToTarget;  // the render root's own coordinates to this target's pixels
  IntRect visible;      // the band this pass draws; layers and caches still cover the whole target
  bool* refused = nullptr;  // set while preparing when a piece on show cannot be drawn in bands

  IntRect bounds() const { return {0, 0, width, height}; }
};

cairo_t* newContext(cairo_surface_t* s, const DrawContext& ctx) {
  cairo_t* cr = cairo_create(s);
  cairo_set_antialias(cr, ctx.highQuality ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  return cr;
}

// A pass drawing into a layer that covers `area` of the parent pass's target: an ordinary drawing,
// made while preparing (or, by bands, of a layer that was not prepared: then reading only).
Pass subPass(const Pass& p, cairo_t* cr, const IntRect& area) {
  DrawContext ctx = p.ctx;
  ctx.prepare = false;
  // The layer's own drawing is undimmed: dimming is one of the finishes it gets.
  ctx.brightness = 1;
  return {cr, area.w, area.h, ctx, p.root, p.rootToTarget.then(Matrix::translate(-area.x, -area.y)), {0, 0, area.w, area.h}};
}

// Where the subtree lands on the target, from each piece's own transform (tighter than
// transforming the bounds box when things turn).
Rect deviceBounds(const Node& n, const Matrix& m) {
  Rect r = m.applyRect(n.contentBounds());
  if (n.isContainer()) {
    for (const auto& c : static_cast<const Container&>(n).children()) {
      if (!c->visible() || c->isMask()) continue;
      r = r.united(deviceBounds(*c, c->localMatrix().then(m)));
    }
  }
  return r;
}

// The transform of any node to the pass's target: through the render root when it is an
// ancestor, through global coordinates otherwise.
Matrix nodeToTarget(const Pass& p, const Node& n) {
  Matrix m;
  for (const Node* at = &n; at; at = at->parent()) {
    if (at == p.root) return m.then(p.rootToTarget);
    m = m.then(at->localMatrix());
  }
  return n.globalMatrix().then(p.root->globalMatrix().inverted()).then(p.rootToTarget);
}

void applyColorTransform(cairo_surface_t* s, const ColorTransform& ct) {
  if (ct.darkensOnly()) {
    darkenPixels(s, ct.redMultiplier);
    return;
  }
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  int stride = cairo_image_surface_get_stride(s);
  // Per channel, the unpremultiplied value each input value becomes.
  std::array<std::uint8_t, 256> ta, tr, tg, tb;
  auto ch = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0)); };
  for (int i = 0; i < 256; ++i) {
    ta[i] = ch(i * ct.alphaMultiplier + ct.alphaOffset);
    tr[i] = ch(i * ct.redMultiplier + ct.redOffset);
    tg[i] = ch(i * ct.greenMultiplier + ct.greenOffset);
    tb[i] = ch(i * ct.blueMultiplier + ct.blueOffset);
  }
  bool keepEmpty = ta[0] == 0;
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    for (int x = 0; x < w; ++x) {
      std::uint32_t p = row[x];
      std::uint32_t a = p >> 24;
      if (a == 0 && keepEmpty) continue;
      std::uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      if (a != 255 && a != 0) {
        r = std::min<std::uint32_t>(255, (r * 255 + a / 2) / a);
        g = std::min<std::uint32_t>(255, (g * 255 + a / 2) / a);
        b = std::min<std::uint32_t>(255, (b * 255 + a / 2) / a);
      }
      std::uint32_t na = ta[a], nr = tr[r], ng = tg[g], nb = tb[b];
      if (na != 255) {
        nr = (nr * na + 127) / 255;
        ng = (ng * na + 127) / 255;
        nb = (nb * na + 127) / 255;
      }
      row[x] = (na << 24) | (nr << 16) | (ng << 8) | nb;
    }
  }
  cairo_surface_mark_dirty(s);
}

void drawNodeAt(const Pass& p, const Node& n, const Matrix& m);
void composite(const Pass& p, const Node& n, const Matrix& m);

// Own content and children, without the node's own opacity, colour transform, mask or cache.
void drawBody(const Pass& p, const Node& n, const Matrix& m, double alpha) {
  Rect cb = n.contentBounds();
  bool draw = !cb.empty() && overlaps(m.applyRect(cb), p.visible);
  if (draw && p.ctx.prepare && !n.drawsInBands()) {
    // Drawn later, by one band alone, with no preparation.
    *p.refused = true;
    draw = false;
  }
  if (draw) {
    DrawContext ctx = p.ctx;
    ctx.deviceScale = scaleOf(m);
    ctx.alpha = alpha;
    cairo_save(p.cr);
    setMatrix(p.cr, m);
    n.drawContent(p.cr, ctx);
    cairo_restore(p.cr);
  }
  if (n.isContainer()) {
    for (const auto& c : static_cast<const Container&>(n).children()) drawNodeAt(p, *c, c->localMatrix().then(m));
  }
}

void drawNodeAt(const Pass& p, const Node& n, const Matrix& m) {
  if (!n.visible() || n.isMask()) return;
  composite(p, n, m);
}

bool isLeaf(const Node& n) { return !n.isContainer() || static_cast<const Container&>(n).numChildren() == 0; }

// The one leaf a subtree draws, when every container on the way down draws nothing itself and holds
// one drawn child, and nothing on the way needs a layer; gathers its transform and opacity into m and
// alpha. Opacity over such a subtree is the leaf's own: no group is needed.
const Node* soleLeaf(const Node& n, Matrix& m, double& alpha) {
  for (const Node* at = &n;;) {
    if (isLeaf(*at)) return at->drawsOwnAlpha() ? at : nullptr;
    if (!at->contentBounds().empty()) return nullptr;
    const Node* only = nullptr;
    for (const auto& c : static_cast<const Container&>(*at).children()) {
      if (!c->visible() || c->isMask() || c->alpha() <= 0) continue;
      if (only) return nullptr;
      only = c.get();
    }
    if (!only || only->cacheAsBitmap() || only->mask() || !only->colorTransform().isIdentity()) return nullptr;
    m = only->localMatrix().then(m);
    alpha *= only->alpha();
    at = only;
  }
}

// The node's colour transform, then the dimming of the pieces around it.
ColorTransform layerColorTransform(const Pass& p, const Node& n) {
  return p.ctx.brightness < 1 ? n.colorTransform().thenDarkened(p.ctx.brightness) : n.colorTransform();
}

// Colour transform and mask over a layer holding the node's drawing at `area`; a mask takes the
// node's opacity with it.
void finishLayer(const Pass& p, const Node& n, cairo_surface_t* layer, const IntRect& area) {
  if (ColorTransform ct = layerColorTransform(p, n); !ct.isIdentity()) applyColorTransform(layer, ct);
  if (const Node* mask = n.mask().get()) {
    cairo_surface_t* ms = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, area.w, area.h);
    cairo_t* mcr = newContext(ms, p.ctx);
    Pass mp = subPass(p, mcr, area);
    // The mask is drawn as itself wherever it is, even when hidden or held elsewhere as a mask,
    // and only its shape counts: its own opacity and colour transform do not, so a mask made
    // invisible still clips.
    drawBody(mp, *mask, nodeToTarget(mp, *mask), 1);
    cairo_destroy(mcr);
    cairo_t* lcr = cairo_create(layer);
    cairo_set_operator(lcr, CAIRO_OPERATOR_DEST_IN);
    cairo_set_source_surface(lcr, ms, 0, 0);
    cairo_paint_with_alpha(lcr, n.alpha());
    cairo_destroy(lcr);
    cairo_surface_destroy(ms);
  }
}

// A finished layer onto the pass's target with the node's opacity (a mask has taken it already).
void compositeLayer(const Pass& p, const Node& n, cairo_surface_t* layer, const IntRect& area) {
  PaintSource source(layer, p.ctx.shared);
  cairo_save(p.cr);
  cairo_identity_matrix(p.cr);
  cairo_set_source_surface(p.cr, source.get(), area.x, area.y);
  cairo_rectangle(p.cr, area.x, area.y, area.w, area.h);
  cairo_clip(p.cr);
  cairo_paint_with_alpha(p.cr, n.mask() ? 1 : n.alpha());
  cairo_restore(p.cr);
}

Node::LayerSlot::Key layerKey(const Pass& p, const Node& n, const Matrix& m, const IntRect& area) {
  Node::LayerSlot::Key key;
  key.revision = n.revision();
  key.matrix = m;
  key.x = area.x;
  key.y = area.y;
  key.width = area.w;
  key.height = area.h;
  key.colorTransform = layerColorTransform(p, n);
  key.smoothing = p.ctx.smoothing;
  key.highQuality = p.ctx.highQuality;
  if (const Node* mask = n.mask().get()) {
    // Moving the mask changes neither its revision nor the node's.
    key.maskRevision = mask->revision();
    key.maskMatrix = nodeToTarget(p, *mask);
    key.maskedAlpha = n.alpha();
  }
  return key;
}

// The node's finished layer at the key's area, drawn by `fill` into a clear surface unless the one
// kept was made from the same key, then composited with the node's opacity.
template <class Fill>
void drawFinishedLayer(const Pass& p, const Node& n, const Node::LayerSlot::Key& key, Fill fill) {
  IntRect area{key.x, key.y, key.width, key.height};
  std::shared_ptr<Node::LayerSlot> slot = n.layerSlot();
  bool kept = slot && slot->surface && slot->key == key;
  if (!kept && p.ctx.shared) {
    // Not prepared: a layer of this band's own, kept by nobody.
    cairo_surface_t* layer = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, area.w, area.h);
    fill(layer);
    finishLayer(p, n, layer, area);
    cairo_surface_flush(layer);
    compositeLayer(p, n, layer, area);
    cairo_surface_destroy(layer);
    return;
  }
  if (!kept) {
    if (slot && slot->surface && slot->key.width == key.width && slot->key.height == key.height) {
      // Cleared in place: a fresh surface of this size costs page faults every frame.
      cairo_t* cr = cairo_create(slot->surface);
      cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
      cairo_paint(cr);
      cairo_destroy(cr);
    } else {
      slot = std::make_shared<Node::LayerSlot>();
      slot->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, area.w, area.h);
    }
    // No key while it is being drawn, so that a throw part way leaves nothing to reuse.
    slot->key = {};
    n.layerSlot() = slot;
    fill(slot->surface);
    finishLayer(p, n, slot->surface, area);
    cairo_surface_flush(slot->surface);
    slot->key = key;
  }
  if (!p.ctx.prepare) compositeLayer(p, n, slot->surface, area);
}

IntRect layerArea(const Pass& p, const Node& n, const Rect& drawn) {
  IntRect area = intersect(outward(drawn), p.bounds());
  if (const Node* mask = n.mask().get(); mask && !area.empty()) {
    area = intersect(area, outward(deviceBounds(*mask, nodeToTarget(p, *mask))));
  }
  return area;
}

// The node's drawing in a layer of its own at `area`, then its opacity, colour transform and mask.
void drawThroughLayer(const Pass& p, const Node& n, const Matrix& m, const IntRect& area, const Node::LayerSlot::Key& key) {
  drawFinishedLayer(p, n, key, [&](cairo_surface_t* layer) {
    cairo_t* lcr = newContext(layer, p.ctx);
    drawBody(subPass(p, lcr, area), n, m.then(Matrix::translate(-area.x, -area.y)), 1);
    cairo_destroy(lcr);
  });
}

void drawThroughLayer(const Pass& p, const Node& n, const Matrix& m, const Rect& drawn) {
  IntRect area = layerArea(p, n, drawn);
  if (!area.empty()) drawThroughLayer(p, n, m, area, layerKey(p, n, m, area));
}

// A dimmed subtree whose transform to the target changes its scale or turn from one frame to the
// next (a zoom) is drawn dimmed piece by piece: a layer would be drawn again every frame. Otherwise
// its layer is drawn and dimmed, and kept while nothing changes; pieces moving inside it are drawn
// into it from the undimmed turned copies their standing frames made. The pass that prepares makes the choice and the
// bands that follow keep to it: a slot with a key and no surface is a subtree drawn by pieces.
void drawDimmed(const Pass& p, const Node& n, const Matrix& m, double brightness, const Node* leaf,
                const Matrix& leafMatrix, double alpha) {
  IntRect area = layerArea(p, n, deviceBounds(n, m));
  if (area.empty()) return;
  Node::LayerSlot::Key key = layerKey(p, n, m, area);
  std::shared_ptr<Node::LayerSlot>& slot = n.layerSlot();
  auto sameLinearPart = [](const Matrix& a, const Matrix& b) { return a.a == b.a && a.b == b.b && a.c == b.c && a.d == b.d; };
  bool layer = p.ctx.shared ? slot && slot->surface && slot->key == key : slot && sameLinearPart(slot->key.matrix, key.matrix);
  if (layer) {
    drawThroughLayer(p, n, m, area, key);
    return;
  }
  if (!p.ctx.shared) {
    slot = std::make_shared<Node::LayerSlot>();
    slot->key = key;
  }
  Pass q = p;
  q.ctx.brightness *= brightness;
  if (leaf) drawBody(q, *leaf, leafMatrix, alpha);
  else drawBody(q, n, m, 1);
}

void drawCached(const Pass& p, const Node& n, const Matrix& m) {
  auto& slot = n.cacheSlot();
  auto near = [](double x, double y) { return std::abs(x - y) <= 1e-9 * std::max(1.0, std::abs(x)); };
  bool valid = slot && slot->surface && slot->revision == n.revision() && near(slot->a, m.a) && near(slot->b, m.b) &&
               near(slot->c, m.c) && near(slot->d, m.d);
  if (!valid && p.ctx.shared) {
    // Too large to keep, or not prepared: through a layer.
    drawThroughLayer(p, n, m, deviceBounds(n, m));
    return;
  }
  if (!valid) {
    Rect full = deviceBounds(n, m);
    IntRect area = outward(full);
    if (area.empty()) return;
    if (double(area.w) * area.h > kMaxCachePixels) {
      slot.reset();
      drawThroughLayer(p, n, m, full);
      return;
    }
    auto fresh = std::make_shared<Node::CacheSlot>();
    fresh->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, area.w, area.h);
    cairo_t* ccr = newContext(fresh->surface, p.ctx);
    drawBody(subPass(p, ccr, area), n, m.then(Matrix::translate(-area.x, -area.y)), 1);
    cairo_destroy(ccr);
    cairo_surface_flush(fresh->surface);
    fresh->revision = n.revision();
    fresh->a = m.a;
    fresh->b = m.b;
    fresh->c = m.c;
    fresh->d = m.d;
    fresh->offsetX = area.x - m.tx;
    fresh->offsetY = area.y - m.ty;
    fresh->width = area.w;
    fresh->height = area.h;
    slot = fresh;
  }
  // Back on whole pixels when only rounding separates them, so an unmoved cache is copied, not filtered.
  auto snap = [](double v) { return std::abs(v - std::round(v)) < 1e-6 ? std::round(v) : v; };
  double px = snap(m.tx + slot->offsetX), py = snap(m.ty + slot->offsetY);
  Rect at{px, py, double(slot->width), double(slot->height)};
  IntRect area = layerArea(p, n, at);
  if (area.empty()) return;
  bool whole = px == std::floor(px) && py == std::floor(py);
  if (layerColorTransform(p, n).isIdentity() && !n.mask()) {
    if (p.ctx.prepare) return;
    PaintSource source(slot->surface, p.ctx.shared);
    cairo_save(p.cr);
    cairo_identity_matrix(p.cr);
    cairo_set_source_surface(p.cr, source.get(), px, py);
    cairo_pattern_set_filter(cairo_get_source(p.cr), whole ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_BILINEAR);
    cairo_rectangle(p.cr, area.x, area.y, area.w, area.h);
    cairo_clip(p.cr);
    cairo_paint_with_alpha(p.cr, n.alpha());
    cairo_restore(p.cr);
    return;
  }
  Node::LayerSlot::Key key = layerKey(p, n, m, area);
  key.cacheX = px;
  key.cacheY = py;
  drawFinishedLayer(p, n, key, [&](cairo_surface_t* layer) {
    PaintSource source(slot->surface, p.ctx.shared);
    cairo_t* lcr = cairo_create(layer);
    cairo_set_source_surface(lcr, source.get(), px - area.x, py - area.y);
    cairo_pattern_set_filter(cairo_get_source(lcr), whole ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_BILINEAR);
    cairo_paint(lcr);
    cairo_destroy(lcr);
  });
}

// Whether every piece of the subtree can draw itself dimmed; those going through a layer of
// their own are dimmed with it.
bool dimsEachPiece(const Node& n) {
  if (!n.contentBounds().empty() && !n.drawsDimmed()) return false;
  if (!n.isContainer()) return true;
  for (const auto& c : static_cast<const Container&>(n).children()) {
    if (!c->visible() || c->isMask() || c->alpha() <= 0) continue;
    if (c->cacheAsBitmap() || c->mask() || !c->colorTransform().darkensOnly()) continue;
    if (!dimsEachPiece(*c)) return false;
  }
  return true;
}

// The node with its own opacity, colour transform, mask and cache.
void composite(const Pass& p, const Node& n, const Matrix& m) {
  double alpha = n.alpha();
  const ColorTransform& ct = n.colorTransform();
  if (alpha <= 0) return;
  // Darkening commutes with laying pieces over each other: a dimmed subtree that needs no layer
  // for anything else may have each piece drawn dimmed, straight onto the target.
  bool dimmed = !ct.isIdentity() && ct.darkensOnly() && !n.mask() && !n.cacheAsBitmap() && dimsEachPiece(n);
  bool throughLayer = (!ct.isIdentity() && !dimmed) || n.mask();
  Matrix leafMatrix = m;
  const Node* leaf = nullptr;
  if (!throughLayer && !n.cacheAsBitmap() && alpha < 1) {
    leaf = soleLeaf(n, leafMatrix, alpha);
    // Opacity of a whole subtree: the children blend with each other first, then once with what
    // lies below.
    throughLayer = !leaf;
  }
  // A group's layer is dimmed as a whole.
  if (throughLayer) dimmed = false;
  // A layer kept from before is let go once the node no longer needs one.
  if (!throughLayer && !dimmed && !p.ctx.shared && n.layerSlot()) n.layerSlot().reset();
  if (dimmed) {
    drawDimmed(p, n, m, std::max(0.0, ct.redMultiplier), leaf, leafMatrix, alpha);
  } else if (n.cacheAsBitmap()) {
    drawCached(p, n, m);
  } else if (leaf) {
    drawBody(p, *leaf, leafMatrix, alpha);
  } else if (throughLayer) {
    drawThroughLayer(p, n, m, deviceBounds(n, m));
  } else {
    drawBody(p, n, m, 1);
  }
}

}  // namespace

double scaleOf(const Matrix& m) { return std::max(std::hypot(m.a, m.b), std::hypot(m.c, m.d)); }

namespace {

DrawContext contextFor(const RenderSettings& settings) {
  DrawContext ctx;
  ctx.smoothing = settings.smoothing;
  ctx.highQuality = settings.highQuality;
  return ctx;
}

// Makes every layer, cache and raster the drawing will read; true when every piece on show can be
// drawn in bands.
bool prepare(cairo_t* cr, int width, int height, const Node& node, const Matrix& toTarget, const RenderSettings& settings) {
  DrawContext ctx = contextFor(settings);
  ctx.prepare = true;
  bool refused = false;
  cairo_save(cr);
  cairo_set_antialias(cr, settings.highQuality ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  drawBody(Pass{cr, width, height, ctx, &node, toTarget, {0, 0, width, height}, &refused}, node, toTarget, 1);
  cairo_restore(cr);
  return !refused;
}

void drawPrepared(cairo_t* cr, int width, int height, const IntRect& band, const Node& node, const Matrix& toTarget,
                  const RenderSettings& settings) {
  DrawContext ctx = contextFor(settings);
  ctx.shared = true;
  cairo_save(cr);
  cairo_set_antialias(cr, settings.highQuality ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  drawBody(Pass{cr, width, height, ctx, &node, toTarget, band}, node, toTarget, 1);
  cairo_restore(cr);
}

// Bands enough for every worker to take a few, so that the busy middle of a picture is shared out.
int bandsFor(int height) { return std::clamp(std::min(BandWorkers::instance().threads(), height / 16), 1, 64); }

}  // namespace

PaintSource::PaintSource(cairo_surface_t* surface, bool shared) : _surface(surface), _own(shared) {
  if (!_own) return;
  _surface = cairo_image_surface_create_for_data(cairo_image_surface_get_data(surface), cairo_image_surface_get_format(surface),
                                                 cairo_image_surface_get_width(surface),
                                                 cairo_image_surface_get_height(surface),
                                                 cairo_image_surface_get_stride(surface));
}

PaintSource::~PaintSource() {
  if (_own) cairo_surface_destroy(_surface);
}

void renderNode(cairo_t* cr, int width, int height, const Node& node, const Matrix& toTarget,
                const RenderSettings& settings) {
  prepare(cr, width, height, node, toTarget, settings);
  drawPrepared(cr, width, height, {0, 0, width, height}, node, toTarget, settings);
}

void renderNodeInBands(Image& target, const Node& node, const Matrix& toTarget, const RenderSettings& settings, int bands) {
  cairo_surface_t* surface = target.surface();
  int width = target.width(), height = target.height();
  cairo_t* cr = cairo_create(surface);
  bool inBands = prepare(cr, width, height, node, toTarget, settings);
  bands = std::clamp(bands, 1, std::max(1, height));
  if (!inBands || bands == 1) {
    drawPrepared(cr, width, height, {0, 0, width, height}, node, toTarget, settings);
    cairo_destroy(cr);
    target.markDirty();
    return;
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  // Each band draws through a surface of its own over the whole picture's pixels, clipped to its
  // rows: every piece then lands exactly where one drawing would put it.
  unsigned char* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  BandWorkers::instance().run(bands, [&](int i) {
    int top = static_cast<int>(static_cast<long long>(height) * i / bands);
    int bottom = static_cast<int>(static_cast<long long>(height) * (i + 1) / bands);
    if (bottom <= top) return;
    cairo_surface_t* band = cairo_image_surface_create_for_data(data, CAIRO_FORMAT_ARGB32, width, height, stride);
    cairo_t* bcr = cairo_create(band);
    cairo_rectangle(bcr, 0, top, width, bottom - top);
    cairo_clip(bcr);
    drawPrepared(bcr, width, height, {0, top, width, bottom - top}, node, toTarget, settings);
    cairo_destroy(bcr);
    cairo_surface_destroy(band);
  });
  cairo_surface_mark_dirty(surface);
  target.markDirty();
}

void drawNode(const Node& node, Image& target, const Matrix& transform, bool smoothing, bool clear) {
  if (clear) {
    // An opaque image stays opaque: cleared to black.
    cairo_t* cr = cairo_create(target.surface());
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, target.transparent() ? 0 : 1);
    cairo_paint(cr);
    cairo_destroy(cr);
  }
  const Stage* stage = node.stage();
  RenderSettings settings;
  settings.smoothing = smoothing;
  settings.highQuality = !stage || stage->quality() == StageQuality::High;
  renderNodeInBands(target, node, transform, settings, bandsFor(target.height()));
}

}  // namespace rt
