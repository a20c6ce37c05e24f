#pragma once
#include "runtime/display/Node.hpp"

namespace rt {

struct RenderSettings {
  bool smoothing = true;    // smoothed pictures filtered (else nearest-neighbour everywhere)
  bool highQuality = true;  // antialiased vectors, finer picture filter
};

// Draws a node and its subtree into a cairo context on an image surface of width × height
// pixels. `toTarget` maps the node's own coordinates to the target's pixels; the node's own
// placement (position, scale, rotation, opacity, colour transform, mask) is left out, as is
// everything above it. Opacity below 1 on a container, colour transforms and masks go through
// a group; bitmap-cached nodes are drawn from their cache while it is valid. A node drawn through
// a layer for its colour transform or mask keeps the finished layer, and the next pass composites
// it again as long as the node's subtree, its mask, their transforms and the area stay the same.
void renderNode(cairo_t* cr, int width, int height, const Node& node, const Matrix& toTarget,
                const RenderSettings& settings);

// The on-screen scale a transform gives: its larger axis stretch.
double scaleOf(const Matrix& m);

}  // namespace rt
