#pragma once
#include <cstdint>
#include <memory>

struct AVFrame;
struct SwsContext;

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

// Native-endian ARGB (cairo's layout) to YuvPicture, scaled to the video's size when the source
// differs, on as many threads as the machine gives (as the ffmpeg command line's scale filter does).
// Reads the caller's pixels in place. One thread uses it.
class YuvConverter {
 public:
  YuvConverter(int width, int height);
  ~YuvConverter();
  YuvConverter(const YuvConverter&) = delete;
  YuvConverter& operator=(const YuvConverter&) = delete;

  // Into `reuse` when it is free to be written again, else into a new picture; null when out of memory.
  YuvPicturePtr convert(const std::uint32_t* argb, int srcWidth, int srcHeight, int stridePixels, YuvPicturePtr reuse = {});

 private:
  bool prepare(int srcWidth, int srcHeight);
  int _width, _height;
  SwsContext* _sws = nullptr;
  int _srcWidth = 0, _srcHeight = 0;
  AVFrame* _src = nullptr;
};

}  // namespace rt::media
