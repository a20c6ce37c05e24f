#pragma once
#include <vector>

#include "runtime/core/Image.hpp"
#include "runtime/display/Dimming.hpp"
#include "runtime/display/Node.hpp"

namespace rt {

// Shows a bitmap at one unit per pixel, its top-left corner at the origin. A large smoothed
// bitmap drawn far below its size is drawn from reduced copies of it (each half the one before),
// made when first needed and kept while the bitmap stays as it is.
class Picture : public Node {
 public:
  explicit Picture(ImagePtr image = nullptr, bool smoothing = false);

  const ImagePtr& image() const { return _image; }
  // After drawing into the image shown, invalidate() the picture so that bitmap caches redraw.
  void setImage(ImagePtr image);
  bool smoothing() const { return _smoothing; }
  void setSmoothing(bool v);

  Rect contentBounds() const override;
  void drawContent(cairo_t* cr, const DrawContext& ctx) const override;
  // Only where the bitmap is not fully transparent.
  bool hitContent(Point local) const override;
  bool drawsOwnAlpha() const override { return true; }
  bool drawsInBands() const override { return true; }
  bool drawsDimmed() const override { return true; }

 private:
  // The copy at 1 / 2^level of the size, level 1 or more.
  const ImagePtr& reduced(int level) const;

  ImagePtr _image;
  bool _smoothing;
  mutable std::vector<ImagePtr> _reduced;
  mutable std::uint64_t _reducedVersion = 0;
  mutable ImagePtr _prepared;  // the reduced copy the last preparation chose
  mutable DimmedCopy _dimmed;  // of the bitmap drawn, while the picture is dimmed
};

using PicturePtr = std::shared_ptr<Picture>;

}  // namespace rt
