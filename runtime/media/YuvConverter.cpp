/*
 * Turns packed 32-bit pixels into a 4:2:0 AVFrame with fixed-point arithmetic. convert checks the
 * source's size, finds or makes a writable frame, and passes row ranges to convertRows, directly
 * or through the caller's split. convertRows takes rows in pairs: lumaRow runs on each and
 * chromaRow once on both. Ranges must therefore begin on an even row, or two of them would write
 * the same chroma row.
 */
#include "runtime/media/YuvConverter.hpp"

#include <algorithm>

extern "C" {
#include <libavutil/frame.h>
}

namespace rt::media {

namespace {

// BT.709 in limited range (luma 16–235, chroma 16–240), in 1/2^15.
constexpr int kShift = 15;
// The three add up to 28142, so white comes to 16 + 219 = 235 after the shift, the top of the luma
// range.
constexpr int kYr = 5983, kYg = 20127, kYb = 2032;     // 0.2126, 0.7152, 0.0722 × 219/255
// Each chroma row of weights sums to zero, so a grey of whatever brightness gives 128 exactly.
constexpr int kUr = -3298, kUg = -11094, kUb = 14392;  // −0.1146, −0.3854, 0.5 × 224/255
constexpr int kVr = 14392, kVg = -13072, kVb = -1320;  // 0.5, −0.4542, −0.0458 × 224/255

inline int red(std::uint32_t p) { return static_cast<int>((p >> 16) & 0xFF); }
inline int green(std::uint32_t p) { return static_cast<int>((p >> 8) & 0xFF); }
inline int blue(std::uint32_t p) { return static_cast<int>(p & 0xFF); }

inline std::uint8_t luma(std::uint32_t p) {
  return static_cast<std::uint8_t>((kYr * red(p) + kYg * green(p) + kYb * blue(p) + (16 << kShift) + (1 << (kShift - 1))) >> kShift);
}

void lumaRow(const std::uint32_t* src, int width, std::uint8_t* out) {
  for (int x = 0; x < width; ++x) out[x] = luma(src[x]);
}

// Chroma of the 2 × 2 blocks of rows a and b (b may be a again at an odd last row).
void chromaRow(const std::uint32_t* a, const std::uint32_t* b, int width, std::uint8_t* u, std::uint8_t* v) {
  int pairs = width / 2;
  for (int i = 0; i < pairs; ++i) {
    std::uint32_t p0 = a[2 * i], p1 = a[2 * i + 1], p2 = b[2 * i], p3 = b[2 * i + 1];
    int r = red(p0) + red(p1) + red(p2) + red(p3);
    int g = green(p0) + green(p1) + green(p2) + green(p3);
    int bl = blue(p0) + blue(p1) + blue(p2) + blue(p3);
    // The sums hold four pixels, so two more bits of shift take their mean with a single rounding.
    // A pure blue block has bl = 1020 and gives 240; a yellow one gives 16, so the cast never
    // wraps.
    u[i] = static_cast<std::uint8_t>((kUr * r + kUg * g + kUb * bl + (128 << (kShift + 2)) + (1 << (kShift + 1))) >> (kShift + 2));
    v[i] = static_cast<std::uint8_t>((kVr * r + kVg * g + kVb * bl + (128 << (kShift + 2)) + (1 << (kShift + 1))) >> (kShift + 2));
  }
  // The last column of an odd width has one pixel from each row, hence one extra bit of shift
  // instead of two.
  if (width % 2) {
    std::uint32_t p0 = a[width - 1], p2 = b[width - 1];
    int r = red(p0) + red(p2), g = green(p0) + green(p2), bl = blue(p0) + blue(p2);
    u[pairs] = static_cast<std::uint8_t>((kUr * r + kUg * g + kUb * bl + (128 << (kShift + 1)) + (1 << kShift)) >> (kShift + 1));
    v[pairs] = static_cast<std::uint8_t>((kVr * r + kVg * g + kVb * bl + (128 << (kShift + 1)) + (1 << kShift)) >> (kShift + 1));
  }
}

}  // namespace

YuvPicture::~YuvPicture() { av_frame_free(&frame); }

YuvConverter::YuvConverter(int width, int height) : _width(width), _height(height) {}

void YuvConverter::convertRows(const std::uint32_t* argb, int stridePixels, int width, int height, int firstRow, int endRow,
                               const Planes& out) {
  // A range rounded up to even rows may end past an odd height.
  endRow = std::min(endRow, height);
  for (int y = firstRow; y < endRow; y += 2) {
    const std::uint32_t* a = argb + static_cast<std::ptrdiff_t>(y) * stridePixels;
    const std::uint32_t* b = y + 1 < height ? a + stridePixels : a;
    lumaRow(a, width, out.y + static_cast<std::ptrdiff_t>(y) * out.yStride);
    if (y + 1 < height) lumaRow(b, width, out.y + static_cast<std::ptrdiff_t>(y + 1) * out.yStride);
    std::ptrdiff_t c = static_cast<std::ptrdiff_t>(y / 2) * out.uvStride;
    chromaRow(a, b, width, out.u + c, out.v + c);
  }
}

YuvPicturePtr YuvConverter::convert(const std::uint32_t* argb, int srcWidth, int srcHeight, int stridePixels,
                                    YuvPicturePtr reuse, const Split& split) {
  if (!argb || srcWidth < _width || srcHeight < _height || stridePixels < srcWidth) return nullptr;
  // The encoder may still hold a picture it was given; then a new one is made.
  if (!reuse || !av_frame_is_writable(reuse->frame)) {
    // Assigning here drops the old picture, but only its own reference to the pixels: a buffer
    // held elsewhere lives on.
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
    // Needs the format and size set above. Rows may be padded, so linesize, not the width, steps
    // between them.
    if (av_frame_get_buffer(f, 0) < 0) return nullptr;
  }
  AVFrame* f = reuse->frame;
  Planes out{f->data[0], f->data[1], f->data[2], f->linesize[0], f->linesize[1]};
  int width = _width, height = _height;
  // Captures locals by reference, so split must not return before its last range is done.
  auto rows = [&](int first, int end) { convertRows(argb, stridePixels, width, height, first, end, out); };
  if (split) split(height, rows);
  else rows(0, height);
  return reuse;
}

}  // namespace rt::media
