#pragma once
#include <cstddef>
#include <memory>

#include "runtime/core/Image.hpp"
#include "runtime/display/Node.hpp"

namespace rt {

// Painting an image through a turned transform makes pixman sample it pixel by pixel on its slow
// general path; a copy turned once onto the device's pixel grid is then only copied. Pieces that
// stand still at a tilt, or wave through the same few angles, are drawn from such copies, kept
// per image, filter, transform and sub-pixel position under a memory cap (least recently used go
// first). A copy is made the second time a transform is seen, so a zoom (a new transform every
// frame) keeps drawing directly. A copy is the same sampling as the direct paint, written down
// before it is composited, so the pixels are the same.
class TurnedRasters {
 public:
  static TurnedRasters& instance();

  // Paints `image` at the context's transform with `filter`, `alpha` and ctx.brightness (clipped to
  // the image's rectangle when `clipToImage`) from a turned copy; false, having painted nothing,
  // when the transform does not turn or no copy is kept or made for it: the caller then paints
  // directly. A dimmed copy is darkened from the undimmed one of the same transform where it is kept.
  // While preparing (ctx.prepare) it only sees the transform and makes the copy due, painting
  // nothing; bands drawing at once (ctx.shared) only read the copies. Safe from several threads.
  bool paint(cairo_t* cr, const ImagePtr& image, int filter, double alpha, bool clipToImage, const DrawContext& ctx);

  void setCapBytes(std::size_t bytes);
  std::size_t capBytes() const;
  std::size_t bytesHeld() const;
  // How many copies have been made so far (for checking the cache).
  std::size_t copiesMade() const;
  void clear();

  static constexpr std::size_t kDefaultCapBytes = 160u << 20;

  TurnedRasters();
  ~TurnedRasters();
  TurnedRasters(const TurnedRasters&) = delete;
  TurnedRasters& operator=(const TurnedRasters&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

}  // namespace rt
