/*
 * Checks the conversion of ARGB pixels to planar 4:2:0 YUV against two references, libswscale and
 * a floating-point mean of each 2 x 2 block. ours and swscale both return planes without row
 * padding, so their bytes can be compared index by index. image builds the test pictures from a
 * function of x and y. The later tests hold the converter to its own output instead, with the rows
 * split between runs and with a source larger than the picture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/media/YuvConverter.hpp"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

using namespace rt::media;

namespace {

// The y plane has w * h bytes, u and v one byte for each 2 x 2 block. All three are empty when the
// converter gave no picture.
struct Planes {
  std::vector<std::uint8_t> y, u, v;
};

Planes ours(const std::vector<std::uint32_t>& argb, int w, int h, const YuvConverter::Split& split = {}) {
  YuvConverter converter(w, h);
  YuvPicturePtr picture = converter.convert(argb.data(), w, h, w, {}, split);
  Planes p;
  if (!picture) return p;
  const AVFrame* f = picture->frame;
  // Rounded up, so an odd last column or row still gets a chroma sample: 7 x 5 pixels have 4 x 3
  // of them.
  int cw = (w + 1) / 2, ch = (h + 1) / 2;
  // Rows are copied one by one because linesize, the distance between them in the frame, may be
  // larger than the visible width.
  for (int y = 0; y < h; ++y) p.y.insert(p.y.end(), f->data[0] + y * f->linesize[0], f->data[0] + y * f->linesize[0] + w);
  for (int y = 0; y < ch; ++y) {
    p.u.insert(p.u.end(), f->data[1] + y * f->linesize[1], f->data[1] + y * f->linesize[1] + cw);
    p.v.insert(p.v.end(), f->data[2] + y * f->linesize[2], f->data[2] + y * f->linesize[2] + cw);
  }
  return p;
}

// libswscale's BT.709 limited-range conversion with its area filter: chroma from each 2 x 2 block. (Its
// bicubic filter, the one this converter replaces, also reaches into the rows around a block: on a hard
// colour edge its chroma differs from the block's mean by up to a quarter of the edge's step.)
Planes swscale(const std::vector<std::uint32_t>& argb, int w, int h) {
  // AV_PIX_FMT_RGB32 is a 32-bit word in the machine's own byte order with alpha on top, the
  // layout image produces.
  SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_RGB32, w, h, AV_PIX_FMT_YUV420P, SWS_AREA, nullptr, nullptr, nullptr);
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  // The 1 marks the source as full range and the 0 the result as limited range. 1 << 16 is 1.0 in
  // 16.16 fixed point, which leaves contrast and saturation as they are. Without this call
  // libswscale would use its default BT.601 coefficients.
  sws_setColorspaceDetails(sws, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  int cw = (w + 1) / 2, ch = (h + 1) / 2;
  Planes p{std::vector<std::uint8_t>(std::size_t(w) * h), std::vector<std::uint8_t>(std::size_t(cw) * ch),
           std::vector<std::uint8_t>(std::size_t(cw) * ch)};
  const std::uint8_t* src[1] = {reinterpret_cast<const std::uint8_t*>(argb.data())};
  int srcStride[1] = {w * 4};
  std::uint8_t* dst[3] = {p.y.data(), p.u.data(), p.v.data()};
  int dstStride[3] = {w, cw, cw};
  sws_scale(sws, src, srcStride, 0, h, dst, dstStride);
  sws_freeContext(sws);
  return p;
}

// Planes of different sizes give 999, more than two bytes can ever differ by (255), so a missing
// picture fails the limit instead of being read past its end.
int maxDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size()) return 999;
  int worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

// Pixels go row by row from the top left. Alpha is forced to FF, so the function need only return
// RRGGBB.
std::vector<std::uint32_t> image(int w, int h, const std::function<std::uint32_t(int, int)>& at) {
  std::vector<std::uint32_t> px;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) px.push_back(0xFF000000u | at(x, y));
  }
  return px;
}

// The mean colour of the pixels of the 2 x 2 block at chroma sample (cx, cy) that lie inside the
// picture, in BT.709 limited range, in floating point.
std::pair<double, double> exactChroma(const std::vector<std::uint32_t>& argb, int w, int h, int cx, int cy) {
  double r = 0, g = 0, b = 0;
  int n = 0;
  // The limits cut off blocks that hang over the edge: at 7 x 5, block (3, 2) holds just pixel (6,
  // 4) and n is 1. Within the chroma plane n is never 0.
  for (int y = 2 * cy; y < std::min(h, 2 * cy + 2); ++y) {
    for (int x = 2 * cx; x < std::min(w, 2 * cx + 2); ++x) {
      std::uint32_t p = argb[std::size_t(y * w + x)];
      r += (p >> 16) & 0xFF, g += (p >> 8) & 0xFF, b += p & 0xFF, ++n;
    }
  }
  r /= n, g /= n, b /= n;
  // Limited-range chroma spans 224 steps around 128. Pure red gives v = 128 + 224 * 0.5 = 240 and
  // u = 128 - 224 * 0.2126 / 1.8556, about 102.3.
  double k = 224.0 / 255;
  return {128 + k * (-0.2126 / 1.8556 * r - 0.7152 / 1.8556 * g + 0.5 * b),
          128 + k * (0.5 * r - 0.7152 / 1.5748 * g - 0.0722 / 1.5748 * b)};
}

}  // namespace

// Luma within 1 of libswscale's; chroma within 1 of the exact mean colour of each block, and of
// libswscale's at even sizes (at odd ones it spreads its chroma samples over the picture and mixes
// in a pixel beyond the edge).
TEST(YuvConverter, MatchesLibswscaleOnPrimariesRampsCheckersAndOddSizes) {
  // In the 1-pixel checker each block holds two black and two white pixels, so its chroma must
  // come out neutral. The coloured checker changes exactly at block borders, so chroma taken from
  // a neighbouring block would show.
  struct Case {
    std::string name;
    int w, h;
    std::function<std::uint32_t(int, int)> at;
  } cases[] = {
      {"red", 16, 8, [](int, int) { return 0xFF0000u; }},
      {"green", 16, 8, [](int, int) { return 0x00FF00u; }},
      {"blue", 16, 8, [](int, int) { return 0x0000FFu; }},
      {"white", 16, 8, [](int, int) { return 0xFFFFFFu; }},
      {"black", 16, 8, [](int, int) { return 0u; }},
      {"grey ramp", 256, 4, [](int x, int) { return std::uint32_t(x) * 0x010101u; }},
      {"1-pixel checker", 32, 16, [](int x, int y) { return (x + y) % 2 ? 0xFFFFFFu : 0u; }},
      {"coloured checker in blocks", 32, 16, [](int x, int y) { return (x / 2 + y / 2) % 2 ? 0xFF8000u : 0x2040FFu; }},
      {"odd size", 7, 5, [](int x, int y) { return std::uint32_t(x * 36) << 16 | std::uint32_t(y * 50) << 8 | 0x80u; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto px = image(c.w, c.h, c.at);
    Planes a = ours(px, c.w, c.h), b = swscale(px, c.w, c.h);
    EXPECT_LE(maxDifference(a.y, b.y), 1);
    int cw = (c.w + 1) / 2, ch = (c.h + 1) / 2;
    // Guards the indexing below, as a refused conversion leaves the planes empty.
    ASSERT_EQ(a.u.size(), std::size_t(cw * ch));
    for (int cy = 0; cy < ch; ++cy) {
      for (int cx = 0; cx < cw; ++cx) {
        std::size_t i = std::size_t(cy * cw + cx);
        auto [u, v] = exactChroma(px, c.w, c.h, cx, cy);
        EXPECT_NEAR(a.u[i], u, 1) << cx << ", " << cy;
        EXPECT_NEAR(a.v[i], v, 1) << cx << ", " << cy;
        if (c.w % 2 == 0 && c.h % 2 == 0) {
          EXPECT_LE(std::abs(a.u[i] - b.u[i]), 1) << cx << ", " << cy;
          EXPECT_LE(std::abs(a.v[i] - b.v[i]), 1) << cx << ", " << cy;
        }
      }
    }
  }
}

TEST(YuvConverter, RowsSplitBetweenRunsMakeTheSamePicture) {
  int w = 30, h = 21;
  auto px = image(w, h, [](int x, int y) { return std::uint32_t(x * 8) << 16 | std::uint32_t(y * 12) << 8 | std::uint32_t((x * y) & 0xFF); });
  Planes whole = ours(px, w, h);
  for (int parts : {2, 3, 7}) {
    SCOPED_TRACE(parts);
    Planes split = ours(px, w, h, [parts](int rows, const std::function<void(int, int)>& fn) {
      // Ranges are cut in pairs of rows because two rows share one row of chroma. For 21 rows
      // there are 11 pairs, and two parts get rows 0 to 10 and 10 to 22: the last end may lie one
      // past the picture.
      int pairs = (rows + 1) / 2;
      for (int i = 0; i < parts; ++i) fn(2 * (pairs * i / parts), 2 * (pairs * (i + 1) / parts));
    });
    EXPECT_EQ(split.y, whole.y);
    EXPECT_EQ(split.u, whole.u);
    EXPECT_EQ(split.v, whole.v);
  }
}

TEST(YuvConverter, TakesTheTopLeftOfALargerSourceAndRefusesASmallerOne) {
  // White surrounds the 8 x 4 corner, so scaling or a wrong stride would bring it into the result.
  auto px = image(10, 6, [](int x, int y) { return x < 8 && y < 4 ? 0x3060C0u : 0xFFFFFFu; });
  YuvConverter converter(8, 4);
  YuvPicturePtr picture = converter.convert(px.data(), 10, 6, 10);
  ASSERT_TRUE(picture);
  Planes flat = ours(image(8, 4, [](int, int) { return 0x3060C0u; }), 8, 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) EXPECT_EQ(picture->frame->data[0][y * picture->frame->linesize[0] + x], flat.y[std::size_t(y * 8 + x)]);
  }
  EXPECT_EQ(picture->frame->data[1][0], flat.u[0]);
  // The height would fit; the 12 columns asked of a 10-pixel row are what is refused.
  EXPECT_FALSE(YuvConverter(12, 4).convert(px.data(), 10, 6, 10));
}
