#include "runtime/display/Dimming.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace rt {

void darkenPixels(cairo_surface_t* surface, double brightness) {
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  int stride = cairo_image_surface_get_stride(surface);
  // The factor of black at 1 - brightness laid over the pixels, as cairo passes it to pixman (16
  // bits, then 8), so that frames dimmed this way look as they did through such an overlay.
  auto overlay = static_cast<std::uint32_t>((1 - std::clamp(brightness, 0.0, 1.0)) * 65535 + 0.5) >> 8;
  std::uint32_t k = 255 - overlay;
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    for (int x = 0; x < w; ++x) {
      std::uint32_t p = row[x];
      // Red and blue, then green, each times k / 255 rounded, as pixman multiplies channels.
      std::uint32_t rb = (p & 0xFF00FFu) * k + 0x800080u;
      rb = ((rb + ((rb >> 8) & 0xFF00FFu)) >> 8) & 0xFF00FFu;
      std::uint32_t g = ((p >> 8) & 0xFFu) * k + 0x80u;
      g = ((g + (g >> 8)) >> 8) & 0xFFu;
      row[x] = (p & 0xFF000000u) | rb | (g << 8);
    }
  }
  cairo_surface_mark_dirty(surface);
}

void DimmedCopy::keep(const ImagePtr& image, double brightness) {
  if (!image || brightness >= 1) return;
  if (_copy && _from.lock() == image && _version == image->version() && _brightness == brightness) return;
  _copy = image->clone();
  darkenPixels(_copy->surface(), brightness);
  _copy->markDirty();
  _from = image;
  _version = image->version();
  _brightness = brightness;
}

}  // namespace rt
