/*
 * Converts ARGB pixels to YUV 4:2:0 pictures through a swscale context that is kept between calls
 * and rebuilt when the source size changes. The output size is fixed at construction. Each
 * conversion wraps the caller's pixels in a source frame owned by the converter, scales into a
 * recycled or new picture, then drops the wrapping. The finished picture belongs to the caller.
 */
#include "runtime/media/YuvConverter.hpp"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace rt::media {

YuvPicture::~YuvPicture() { av_frame_free(&frame); }

YuvConverter::YuvConverter(int width, int height) : _width(width), _height(height), _src(av_frame_alloc()) {}

YuvConverter::~YuvConverter() {
  sws_freeContext(_sws);
  av_frame_free(&_src);
}

// A failure leaves _sws null, so the next call builds a context again instead of taking the early
// return.
bool YuvConverter::prepare(int srcWidth, int srcHeight) {
  if (_sws && srcWidth == _srcWidth && srcHeight == _srcHeight) return true;
  sws_freeContext(_sws);
  _sws = sws_alloc_context();
  if (!_sws) return false;
  av_opt_set_int(_sws, "srcw", srcWidth, 0);
  av_opt_set_int(_sws, "srch", srcHeight, 0);
  av_opt_set_int(_sws, "src_format", AV_PIX_FMT_RGB32, 0);
  av_opt_set_int(_sws, "dstw", _width, 0);
  av_opt_set_int(_sws, "dsth", _height, 0);
  av_opt_set_int(_sws, "dst_format", AV_PIX_FMT_YUV420P, 0);
  av_opt_set_int(_sws, "sws_flags", SWS_BICUBIC, 0);
  // Zero lets swscale choose the thread count; like the other options, it must be set before the
  // context is initialised.
  av_opt_set_int(_sws, "threads", 0, 0);
  if (sws_init_context(_sws, nullptr, nullptr) < 0) {
    sws_freeContext(_sws);
    _sws = nullptr;
    return false;
  }
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  // The source is full range (1) and the output limited (0). Brightness is 0; contrast and
  // saturation are 1.0 in 16.16 fixed point, which is 1 << 16.
  sws_setColorspaceDetails(_sws, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  _srcWidth = srcWidth;
  _srcHeight = srcHeight;
  return true;
}

YuvPicturePtr YuvConverter::convert(const std::uint32_t* argb, int srcWidth, int srcHeight, int stridePixels,
                                    YuvPicturePtr reuse) {
  // `reuse` was handed over by value, so a null return also frees that picture.
  if (!_src || !prepare(srcWidth, srcHeight)) return nullptr;
  // The encoder may still hold a picture it was given; then a new one is made.
  if (!reuse || !av_frame_is_writable(reuse->frame)) {
    reuse = std::make_unique<YuvPicture>(av_frame_alloc());
    AVFrame* f = reuse->frame;
    if (!f) return nullptr;
    f->format = AV_PIX_FMT_YUV420P;
    f->width = _width;
    f->height = _height;
    f->colorspace = AVCOL_SPC_BT709;
    f->color_primaries = AVCOL_PRI_BT709;
    f->color_trc = AVCOL_TRC_BT709;
    f->color_range = AVCOL_RANGE_MPEG;
    if (av_frame_get_buffer(f, 0) < 0) return nullptr;
  }
  // The caller's pixels, lent to the converter for this call without a copy.
  auto* src = reinterpret_cast<std::uint8_t*>(const_cast<std::uint32_t*>(argb));
  // Counts the stride, not the width, so padding at the end of rows is included.
  std::size_t bytes = static_cast<std::size_t>(stridePixels) * 4 * static_cast<std::size_t>(srcHeight);
  // The empty free callback leaves ownership of the pixels with the caller, and the flag marks
  // them as not writable.
  _src->buf[0] = av_buffer_create(src, bytes, [](void*, std::uint8_t*) {}, nullptr, AV_BUFFER_FLAG_READONLY);
  if (!_src->buf[0]) return nullptr;
  _src->format = AV_PIX_FMT_RGB32;
  _src->width = srcWidth;
  _src->height = srcHeight;
  _src->data[0] = src;
  _src->linesize[0] = stridePixels * 4;
  int rc = sws_scale_frame(_sws, reuse->frame, _src);
  // Keeps _src from pointing at the caller's memory after the call, and empties it for the next
  // one.
  av_frame_unref(_src);
  return rc < 0 ? nullptr : std::move(reuse);
}

}  // namespace rt::media
