#pragma once
#include "runtime/core/Image.hpp"
#include "runtime/display/Node.hpp"

namespace rt {

// Shows a bitmap at one unit per pixel, its top-left corner at the origin.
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

 private:
  ImagePtr _image;
  bool _smoothing;
};

using PicturePtr = std::shared_ptr<Picture>;

}  // namespace rt
