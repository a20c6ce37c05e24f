#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

typedef struct _cairo_surface cairo_surface_t;

namespace rt {

// A bitmap of 32-bit pixels on a cairo image surface (premultiplied inside). The pixel accessors
// speak plain, unpremultiplied 0xAARRGGBB.
class Image {
 public:
  // An opaque image keeps every pixel's alpha at 0xFF.
  Image(int width, int height, bool transparent = true, std::uint32_t fillArgb = 0);
  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  int width() const { return _width; }
  int height() const { return _height; }
  bool transparent() const { return _transparent; }
  cairo_surface_t* surface() const { return _surface; }

  std::uint32_t getPixel32(int x, int y) const;
  void setPixel32(int x, int y, std::uint32_t argb);
  // Every pixel, rows from the top-left.
  std::vector<std::uint32_t> getPixels() const;
  // Needs exactly width × height pixels; returns false otherwise and changes nothing.
  bool setPixels(std::span<const std::uint32_t> argb);
  void fill(std::uint32_t argb);
  std::shared_ptr<Image> clone() const;
  // Half the size each way (odd sides rounded up), each pixel the mean of the up to 2 x 2 it
  // covers: one step of a picture's reduced copies for drawing far below its size.
  std::shared_ptr<Image> halved() const;

  // Call after drawing into surface() directly, so that caches see the change.
  void markDirty();
  std::uint64_t version() const { return _version; }

  // JPEG or PNG bytes. On failure returns null and sets *error to a short reason.
  static std::shared_ptr<Image> decode(std::span<const std::uint8_t> bytes, std::string* error = nullptr);
  std::vector<std::uint8_t> encodePng() const;

 private:
  int _width, _height;
  bool _transparent;
  cairo_surface_t* _surface;
  std::uint64_t _version = 0;
};

using ImagePtr = std::shared_ptr<Image>;

}  // namespace rt
