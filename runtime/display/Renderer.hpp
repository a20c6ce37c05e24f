#pragma once
#include "runtime/display/Node.hpp"

typedef struct _cairo_surface cairo_surface_t;

namespace rt {

class Image;

struct RenderSettings {
  bool smoothing = true;    // smoothed pictures filtered (else nearest-neighbour everywhere)
  bool highQuality = true;  // antialiased vectors, finer picture filter
};

// Draws a node and its subtree into a cairo context on an image surface of width × height
// pixels. `toTarget` maps the node's own coordinates to the target's pixels; the node's own
// placement (position, scale, rotation, opacity, colour transform, mask) is left out, as is
// everything above it. Opacity below 1 on a container, colour transforms and masks go through
// a layer; bitmap-cached nodes are drawn from their cache while it is valid. A darkening alone (a
// dimmed part) is drawn by its pieces dimmed themselves while its scale changes (a zoom), through a
// layer otherwise. A node drawn through
// a layer keeps the finished layer, and the next pass composites it again as long as the node's
// subtree, its mask, their transforms and the area stay the same.
// A pass first prepares everything the drawing reads (layers, caches, rasters), then draws with
// all of it only read, so that bands can draw at once and draw what one would.
void renderNode(cairo_t* cr, int width, int height, const Node& node, const Matrix& toTarget,
                const RenderSettings& settings);
// The same into an image in `bands` horizontal bands drawn at once on the band workers (one when
// some piece on show cannot be drawn in bands), each with a cairo context of its own.
void renderNodeInBands(Image& target, const Node& node, const Matrix& toTarget, const RenderSettings& settings, int bands);

// A surface to paint from while other threads may paint from the same one: cairo has pixman count
// the uses of a surface's image without atomics, so each paint then goes through a wrapper of its
// own over the same pixels.
class PaintSource {
 public:
  PaintSource(cairo_surface_t* surface, bool shared);
  ~PaintSource();
  PaintSource(const PaintSource&) = delete;
  PaintSource& operator=(const PaintSource&) = delete;
  cairo_surface_t* get() const { return _surface; }

 private:
  cairo_surface_t* _surface;
  bool _own;
};

// The on-screen scale a transform gives: its larger axis stretch.
double scaleOf(const Matrix& m);

}  // namespace rt
