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
  // The largest side an image may have (cairo's limit is larger; no photo needs more).
  static constexpr int kMaxSide = 16384;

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
  // The picture as an EXIF orientation (1 to 8) says to show it: each pixel moved, none blended.
  std::shared_ptr<Image> oriented(int exifOrientation) const;
  // A W x H picture turned a quarter clockwise: H x W, the top edge becomes the right edge.
  std::shared_ptr<Image> turnedClockwise() const { return oriented(6); }
  // An opaque picture as it is; a transparent one painted over white into an opaque copy.
  static std::shared_ptr<Image> onWhite(std::shared_ptr<Image> picture);

  // An opaque image from 4 bytes a pixel, A R G B, rows from the top-left; each A is ignored. Null
  // unless there are exactly width x height pixels, and the sides are within kMaxSide.
  static std::shared_ptr<Image> fromOpaqueArgbBytes(std::span<const std::uint8_t> bytes, int width, int height);

  // Call after drawing into surface() directly, so that caches see the change.
  void markDirty();
  std::uint64_t version() const { return _version; }

  // Pictures from outside are bounded before anything is allocated for them: a JPEG larger than
  // kMaxDecodedPixels is decoded at the largest of its own scales (n/8) that fits, a PNG that large
  // is refused, and every decode keeps its working memory under kDecodeMemoryBudget.
  static constexpr std::int64_t kMaxDecodedPixels = 24'000'000;
  static constexpr std::int64_t kDecodeMemoryBudget = 256ll << 20;
  // A progressive JPEG with more scans than this is refused (each scan walks the whole picture).
  static constexpr int kMaxJpegScans = 500;

  struct DecodeOptions {
    // Turn the picture upright by its EXIF orientation, as a phone's picker does.
    bool applyExifOrientation = false;
  };
  // JPEG or PNG bytes. On failure (damaged, too large, out of memory) returns null and sets *error
  // to a short reason; it never throws.
  static std::shared_ptr<Image> decode(std::span<const std::uint8_t> bytes, std::string* error = nullptr);
  static std::shared_ptr<Image> decode(std::span<const std::uint8_t> bytes, const DecodeOptions& options,
                                       std::string* error);
  std::vector<std::uint8_t> encodePng() const;

  // Takes over a cairo ARGB32 surface (used by the decoders, which write into surfaces directly).
  static std::shared_ptr<Image> adopt(cairo_surface_t* surface, bool transparent);

 private:
  struct Adopted {};
  Image(Adopted, cairo_surface_t* surface, bool transparent);
  int _width, _height;
  bool _transparent;
  cairo_surface_t* _surface;
  std::uint64_t _version = 0;
};

using ImagePtr = std::shared_ptr<Image>;

}  // namespace rt
