/*
 * Keeps a bitmap on a cairo ARGB32 surface, converting between the plain ARGB of its callers and
 * the premultiplied pixels cairo stores. Accessors flush the surface before touching its memory,
 * and writers end in markDirty(), which tells cairo of the change and raises the version. Rows are
 * found through the stride, while the pixel vectors and byte spans are packed without gaps. An
 * image made opaque has alpha forced to 0xFF on the way in, so its stored and plain pixels are
 * equal. The transforms allocate a new image and leave the source as it was.
 */
#include "runtime/core/Image.hpp"

#include <cairo.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace rt {
namespace {

// Scales each colour by alpha, rounded: 0x80FF0000 has alpha 128, so red becomes (255 * 128 + 127)
// / 255 = 128 and the result is 0x80800000. Full alpha needs no change, and zero alpha drops the
// colour altogether.
std::uint32_t premultiply(std::uint32_t argb) {
  std::uint32_t a = argb >> 24;
  if (a == 255) return argb;
  if (a == 0) return 0;
  auto mul = [a](std::uint32_t c) { return (c * a + 127) / 255; };
  return (a << 24) | (mul((argb >> 16) & 0xFF) << 16) | (mul((argb >> 8) & 0xFF) << 8) | mul(argb & 0xFF);
}

// Divides the alpha back out, rounded: red 128 at alpha 128 gives (128 * 255 + 64) / 128 = 255.
// Low alpha loses detail for good, since 100 at alpha 1 is stored as 0 and comes back as 0. The
// cap at 255 keeps a channel larger than its alpha from spilling into the next channel's bits.
std::uint32_t unpremultiply(std::uint32_t p) {
  std::uint32_t a = p >> 24;
  if (a == 255) return p;
  if (a == 0) return 0;
  auto div = [a](std::uint32_t c) { return std::min<std::uint32_t>(255, (c * 255 + a / 2) / a); };
  return (a << 24) | (div((p >> 16) & 0xFF) << 16) | (div((p >> 8) & 0xFF) << 8) | div(p & 0xFF);
}

}  // namespace

// Both sides must be from 1 to kMaxSide. The closing fill() already counts as a change, so a new
// image starts one version ahead of an adopted one.
Image::Image(int width, int height, bool transparent, std::uint32_t fillArgb)
    : _width(width), _height(height), _transparent(transparent) {
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
    throw std::invalid_argument("image size out of range: " + std::to_string(width) + "x" + std::to_string(height));
  }
  _surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(_surface) != CAIRO_STATUS_SUCCESS) {
    // cairo reports failure through an error surface, not a null pointer. It is released here
    // because the destructor does not run when a constructor throws.
    cairo_surface_destroy(_surface);
    throw std::runtime_error("cannot allocate image");
  }
  fill(fillArgb);
}

Image::~Image() { cairo_surface_destroy(_surface); }

std::uint32_t Image::getPixel32(int x, int y) const {
  // Outside the picture the answer is 0, the same as for a fully transparent pixel.
  if (x < 0 || y < 0 || x >= _width || y >= _height) return 0;
  cairo_surface_flush(_surface);
  const auto* row = cairo_image_surface_get_data(_surface) + static_cast<std::size_t>(y) * cairo_image_surface_get_stride(_surface);
  return unpremultiply(reinterpret_cast<const std::uint32_t*>(row)[x]);
}

void Image::setPixel32(int x, int y, std::uint32_t argb) {
  if (x < 0 || y < 0 || x >= _width || y >= _height) return;
  // Alpha must be forced before premultiplying: 0x00123456 is stored as 0xFF123456, whereas
  // premultiplying first would turn it into black.
  if (!_transparent) argb |= 0xFF000000u;
  cairo_surface_flush(_surface);
  auto* row = cairo_image_surface_get_data(_surface) + static_cast<std::size_t>(y) * cairo_image_surface_get_stride(_surface);
  reinterpret_cast<std::uint32_t*>(row)[x] = premultiply(argb);
  markDirty();
}

// Copies row by row because the surface's stride may be wider than the row, while the result has
// exactly width pixels a row.
std::vector<std::uint32_t> Image::getPixels() const {
  cairo_surface_flush(_surface);
  std::vector<std::uint32_t> out(static_cast<std::size_t>(_width) * _height);
  const auto* data = cairo_image_surface_get_data(_surface);
  int stride = cairo_image_surface_get_stride(_surface);
  for (int y = 0; y < _height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    std::uint32_t* dst = out.data() + static_cast<std::size_t>(y) * _width;
    // Every pixel of an opaque image has full alpha: nothing to unpremultiply.
    if (!_transparent) std::copy_n(row, _width, dst);
    else for (int x = 0; x < _width; ++x) dst[x] = unpremultiply(row[x]);
  }
  return out;
}

bool Image::setPixels(std::span<const std::uint32_t> argb) {
  if (argb.size() != static_cast<std::size_t>(_width) * _height) return false;
  cairo_surface_flush(_surface);
  auto* data = cairo_image_surface_get_data(_surface);
  int stride = cairo_image_surface_get_stride(_surface);
  // OR-ing with 0 leaves a transparent image's pixels alone, so one loop serves both kinds.
  std::uint32_t force = _transparent ? 0 : 0xFF000000u;
  for (int y = 0; y < _height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    const std::uint32_t* src = argb.data() + static_cast<std::size_t>(y) * _width;
    for (int x = 0; x < _width; ++x) row[x] = premultiply(src[x] | force);
  }
  markDirty();
  return true;
}

void Image::fill(std::uint32_t argb) {
  if (!_transparent) argb |= 0xFF000000u;
  cairo_surface_flush(_surface);
  auto* data = cairo_image_surface_get_data(_surface);
  int stride = cairo_image_surface_get_stride(_surface);
  // One colour fills the whole picture, so it is premultiplied once and not for each pixel.
  std::uint32_t p = premultiply(argb);
  for (int y = 0; y < _height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    std::fill(row, row + _width, p);
  }
  markDirty();
}

// Both surfaces have the same format and width, hence the same stride, so one memcpy carries all
// rows, padding included. The copy counts its own versions and does not take over the source's.
std::shared_ptr<Image> Image::clone() const {
  auto copy = std::make_shared<Image>(_width, _height, _transparent);
  cairo_surface_flush(_surface);
  std::memcpy(cairo_image_surface_get_data(copy->_surface), cairo_image_surface_get_data(_surface),
              static_cast<std::size_t>(cairo_image_surface_get_stride(_surface)) * _height);
  copy->markDirty();
  return copy;
}

// A 5 x 3 picture becomes 3 x 2. For the last column x0 is 4 and x1 is min(5, 4) = 4, so the edge
// pixel is counted twice in place of a missing neighbour. A side of 1 stays 1.
std::shared_ptr<Image> Image::halved() const {
  int w = (_width + 1) / 2, h = (_height + 1) / 2;
  auto out = std::make_shared<Image>(w, h, _transparent);
  cairo_surface_flush(_surface);
  cairo_surface_flush(out->_surface);
  const auto* src = cairo_image_surface_get_data(_surface);
  auto* dst = cairo_image_surface_get_data(out->_surface);
  int srcStride = cairo_image_surface_get_stride(_surface), dstStride = cairo_image_surface_get_stride(out->_surface);
  // Premultiplied channels average as they are.
  for (int y = 0; y < h; ++y) {
    const auto* r0 = reinterpret_cast<const std::uint32_t*>(src + static_cast<std::size_t>(2 * y) * srcStride);
    const auto* r1 = reinterpret_cast<const std::uint32_t*>(src + static_cast<std::size_t>(std::min(2 * y + 1, _height - 1)) * srcStride);
    auto* d = reinterpret_cast<std::uint32_t*>(dst + static_cast<std::size_t>(y) * dstStride);
    for (int x = 0; x < w; ++x) {
      int x0 = 2 * x, x1 = std::min(2 * x + 1, _width - 1);
      std::uint32_t p[4] = {r0[x0], r0[x1], r1[x0], r1[x1]};
      std::uint32_t v = 0;
      for (int shift = 0; shift < 32; shift += 8) {
        // Starting at 2 rounds the mean to nearest: 10, 10, 11, 11 gives 44 / 4 = 11. The most it
        // can reach is 1022 / 4 = 255, so no channel carries into the next.
        std::uint32_t sum = 2;
        for (std::uint32_t q : p) sum += (q >> shift) & 0xFF;
        v |= (sum / 4) << shift;
      }
      d[x] = v;
    }
  }
  cairo_surface_mark_dirty(out->_surface);
  out->markDirty();
  return out;
}

// Orientations 5 to 8 swap the sides. With 6, a 3 x 2 picture becomes 2 x 3: source (0, 0) lands
// at (1, 0) and source (2, 0) at (1, 2), so the top row runs down the right edge. Pixels move in
// their premultiplied form, so nothing is lost to rounding.
std::shared_ptr<Image> Image::oriented(int exifOrientation) const {
  const int w = _width, h = _height;
  const bool swap = exifOrientation >= 5 && exifOrientation <= 8;
  auto out = std::make_shared<Image>(swap ? h : w, swap ? w : h, _transparent);
  cairo_surface_flush(_surface);
  cairo_surface_flush(out->_surface);
  const auto* in = cairo_image_surface_get_data(_surface);
  const int inStride = cairo_image_surface_get_stride(_surface);
  auto* dst = cairo_image_surface_get_data(out->_surface);
  const int outStride = cairo_image_surface_get_stride(out->_surface);
  // The source pixel (sx, sy) lands at (dx, dy).
  for (int sy = 0; sy < h; ++sy) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(in + static_cast<std::size_t>(sy) * inStride);
    for (int sx = 0; sx < w; ++sx) {
      int dx = sx, dy = sy;
      switch (exifOrientation) {
        case 2: dx = w - 1 - sx; break;
        case 3: dx = w - 1 - sx; dy = h - 1 - sy; break;
        case 4: dy = h - 1 - sy; break;
        case 5: dx = sy; dy = sx; break;
        case 6: dx = h - 1 - sy; dy = sx; break;
        case 7: dx = h - 1 - sy; dy = w - 1 - sx; break;
        case 8: dx = sy; dy = w - 1 - sx; break;
        // Orientation 1 and values outside 1 to 8 give a plain copy.
        default: break;
      }
      reinterpret_cast<std::uint32_t*>(dst + static_cast<std::size_t>(dy) * outStride)[dx] = row[sx];
    }
  }
  out->markDirty();
  return out;
}

// A null or opaque picture comes back as the same pointer, so the caller may be sharing it and
// must not take the result for a private copy.
std::shared_ptr<Image> Image::onWhite(std::shared_ptr<Image> picture) {
  if (!picture || !picture->transparent()) return picture;
  auto out = std::make_shared<Image>(picture->width(), picture->height(), false, 0xFFFFFFFF);
  cairo_t* cr = cairo_create(out->_surface);
  cairo_set_source_surface(cr, picture->_surface, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_paint(cr);
  cairo_destroy(cr);
  out->markDirty();
  return out;
}

std::shared_ptr<Image> Image::fromOpaqueArgbBytes(std::span<const std::uint8_t> bytes, int width, int height) {
  // The sides are bounded before the product is formed, so the byte count stays at or below 16384
  // * 16384 * 4 and cannot overflow.
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide ||
      bytes.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
    return nullptr;
  auto image = std::make_shared<Image>(width, height, false);
  // Straight into the surface: an opaque pixel premultiplied is the pixel itself.
  cairo_surface_flush(image->_surface);
  std::uint8_t* data = cairo_image_surface_get_data(image->_surface);
  const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(image->_surface));
  const std::uint8_t* p = bytes.data();
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    for (int x = 0; x < width; ++x, p += 4) {
      // The bytes are joined by value, not copied, so the result does not depend on the machine's
      // byte order: 00 12 34 56 becomes 0xFF123456.
      row[x] = 0xFF000000u | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    }
  }
  image->markDirty();
  return image;
}

void Image::markDirty() {
  cairo_surface_mark_dirty(_surface);
  ++_version;
}

// Takes ownership of the surface without checking it or marking it dirty, so the version stays 0
// until the first markDirty().
Image::Image(Adopted, cairo_surface_t* surface, bool transparent)
    : _width(cairo_image_surface_get_width(surface)),
      _height(cairo_image_surface_get_height(surface)),
      _transparent(transparent),
      _surface(surface) {}

std::shared_ptr<Image> Image::adopt(cairo_surface_t* surface, bool transparent) {
  // The constructor is private, which std::make_shared cannot reach, hence the plain new.
  return std::shared_ptr<Image>(new Image(Adopted{}, surface, transparent));
}

std::vector<std::uint8_t> Image::encodePng() const {
  std::vector<std::uint8_t> out;
  cairo_surface_write_to_png_stream(
      _surface,
      [](void* closure, const unsigned char* data, unsigned int length) {
        auto* v = static_cast<std::vector<std::uint8_t>*>(closure);
        v->insert(v->end(), data, data + length);
        return CAIRO_STATUS_SUCCESS;
      },
      &out);
  return out;
}

}  // namespace rt
