#pragma once
#include <cstdint>
#include <functional>
#include <memory>

struct AVFrame;

namespace rt::media {

// A video picture in the encoder's own form: YUV 4:2:0, BT.709 in limited range.
struct YuvPicture {
  explicit YuvPicture(AVFrame* f) : frame(f) {}
  ~YuvPicture();
  YuvPicture(const YuvPicture&) = delete;
  YuvPicture& operator=(const YuvPicture&) = delete;
  AVFrame* frame;
};
using YuvPicturePtr = std::unique_ptr<YuvPicture>;

// Native-endian ARGB (cairo's layout, opaque) to YuvPicture: each pixel's luma, and each 2 × 2
// block's chroma from the block's mean colour (at the last column or row of an odd size, from the
// pixels there are). The top-left video-sized part of a larger source is taken. Plain integer
// arithmetic the compiler vectorises, a few times faster than libswscale's general path; rows may
// be split between threads. Reads the caller's pixels in place. One thread uses it.
class YuvConverter {
 public:
  YuvConverter(int width, int height);
  YuvConverter(const YuvConverter&) = delete;
  YuvConverter& operator=(const YuvConverter&) = delete;

  // Runs fn(firstRow, endRow) over ranges of even rows that together cover [0, rows), perhaps at
  // the same time on several threads; returns when all are done.
  using Split = std::function<void(int rows, const std::function<void(int, int)>& fn)>;

  // Into `reuse` when it is free to be written again, else into a new picture; null when out of
  // memory or when the source is smaller than the video.
  YuvPicturePtr convert(const std::uint32_t* argb, int srcWidth, int srcHeight, int stridePixels, YuvPicturePtr reuse = {},
                        const Split& split = {});

  struct Planes {
    std::uint8_t *y, *u, *v;
    int yStride, uvStride;
  };
  // Rows [firstRow, endRow) of a width-wide picture (firstRow even) into the planes.
  static void convertRows(const std::uint32_t* argb, int stridePixels, int width, int height, int firstRow, int endRow,
                          const Planes& out);

 private:
  int _width, _height;
};

}  // namespace rt::media
