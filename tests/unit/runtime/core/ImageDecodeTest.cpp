// Pictures from outside: bounded by their headers before pixels are allocated, scaled down when
// large, refused when they cannot be held, turned upright by their EXIF orientation.
#include <gtest/gtest.h>

#include "runtime/core/Image.hpp"
#include "tests/unit/runtime/core/JpegFixtures.hpp"

namespace {
namespace jf = jpeg_fixture;

std::uint32_t white(int, int) { return 0xFFFFFF; }

struct SizeCase {
  int claimedW, claimedH;
  bool progressive;
  int expectW, expectH;  // 0: refused
};

class LargeJpeg : public testing::TestWithParam<SizeCase> {};

TEST_P(LargeJpeg, IsDecodedAtTheLargestScaleThatFitsOrRefused) {
  const SizeCase& c = GetParam();
  // A picture that is decoded is whole; one refused for its size is refused by its header alone.
  auto bytes = c.expectW ? jf::flat(c.claimedW, c.claimedH, c.progressive)
                         : jf::claimingSize(jf::encode(16, 16, white, c.progressive), c.claimedW, c.claimedH);
  std::string why;
  auto image = rt::Image::decode(bytes, &why);
  if (c.expectW == 0) {
    EXPECT_EQ(image, nullptr);
    EXPECT_NE(why.find("too"), std::string::npos) << why;
    return;
  }
  ASSERT_NE(image, nullptr) << why;
  EXPECT_EQ(image->width(), c.expectW);
  EXPECT_EQ(image->height(), c.expectH);
  EXPECT_LE(std::int64_t{image->width()} * image->height(), rt::Image::kMaxDecodedPixels);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, LargeJpeg,
    testing::Values(SizeCase{4000, 3000, false, 4000, 3000},        // 12 MP: as it is
                    SizeCase{7000, 4000, false, 6125, 3500},        // 28 MP: 7/8
                    SizeCase{16384, 16384, false, 4096, 4096},      // 268 MP: 1/4, not 1 GB of pixels
                    SizeCase{65000, 65000, false, 0, 0},            // even 1/8 is 66 MP
                    SizeCase{16384, 16384, true, 0, 0},             // progressive: 1.6 GB of coefficients
                    SizeCase{4000, 3000, true, 4000, 3000}));       // a progressive 12 MP photo is fine

TEST(ImageDecode, ProgressiveJpegWithEndlessScansIsRefused) {
  auto photo = jf::encode(64, 64, jf::markedCorner, true);
  ASSERT_NE(rt::Image::decode(jf::withRepeatedLastScan(photo, 10)), nullptr) << "a few stray scans still show";
  std::string why;
  EXPECT_EQ(rt::Image::decode(jf::withRepeatedLastScan(photo, 10000), &why), nullptr);
  EXPECT_NE(why.find("scans"), std::string::npos) << why;
}

TEST(ImageDecode, PngHeaderIsCheckedBeforeDecoding) {
  rt::Image small(8, 8, true, 0xFF00FF00);
  auto png = small.encodePng();
  auto be32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  // 20000 x 20000 would be 1.6 GB of pixels for a file of a few hundred bytes.
  be32(16, 20000);
  be32(20, 20000);
  std::string why;
  EXPECT_EQ(rt::Image::decode(png, &why), nullptr);
  EXPECT_NE(why.find("too large"), std::string::npos) << why;
}

TEST(ImageDecode, OpaquePngArrivesWholeAndDamagedBytesAreRefused) {
  rt::Image opaque(5, 3, false, 0xFF102030);
  std::string why;
  auto back = rt::Image::decode(opaque.encodePng(), &why);
  ASSERT_NE(back, nullptr) << why;
  EXPECT_EQ(back->getPixel32(4, 2), 0xFF102030u);
  for (const jf::Bytes& junk : {jf::Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10}, jf::Bytes{0x89, 'P', 'N', 'G', 13, 10, 26, 10},
                                jf::Bytes(1000, 0xFF)}) {
    EXPECT_EQ(rt::Image::decode(junk, &why), nullptr);
    EXPECT_FALSE(why.empty());
  }
}

// libjpeg fills what is missing with grey and only warns: such a photo would show half grey in the
// family and the video.
TEST(ImageDecode, JpegCutShortOrWithDamagedDataIsRefusedNotShownHalfGrey) {
  auto noisy = [](int x, int y) { return static_cast<std::uint32_t>((x * 2654435761u) ^ (y * 40503u)) & 0xFFFFFF; };
  for (bool progressive : {false, true}) {
    SCOPED_TRACE(progressive ? "progressive" : "baseline");
    auto photo = jf::encode(256, 256, noisy, progressive);
    ASSERT_NE(rt::Image::decode(photo), nullptr);
    const std::size_t data = jf::find(photo, {0xDA}, true) + 16;
    auto cut = jf::Bytes(photo.begin(), photo.begin() + static_cast<std::ptrdiff_t>((data + photo.size()) / 2));
    // A marker where the picture's data should go on: what is left of the scan after it is lost.
    auto damaged = photo;
    damaged[data] = 0xFF;
    damaged[data + 1] = 0xD3;
    for (const auto& [bytes, reason] : {std::pair{cut, "cut short"}, std::pair{damaged, "damaged"}}) {
      std::string why;
      EXPECT_EQ(rt::Image::decode(bytes, &why), nullptr);
      EXPECT_NE(why.find(reason), std::string::npos) << reason << ": " << why;
    }
  }
}

struct OrientationCase {
  int orientation;
  int markerX, markerY;  // where the source's top-left corner lands, in the upright picture
};

class ExifOrientation : public testing::TestWithParam<OrientationCase> {};

TEST_P(ExifOrientation, TurnsThePictureUpright) {
  const OrientationCase& c = GetParam();
  auto bytes = jf::withOrientation(jf::encode(64, 32, jf::markedCorner), c.orientation);
  std::string why;
  auto image = rt::Image::decode(bytes, {.applyExifOrientation = true}, &why);
  ASSERT_NE(image, nullptr) << why;
  bool turned = c.orientation >= 5;
  EXPECT_EQ(image->width(), turned ? 32 : 64);
  EXPECT_EQ(image->height(), turned ? 64 : 32);
  int x = c.markerX < 0 ? image->width() - 8 : 8, y = c.markerY < 0 ? image->height() - 8 : 8;
  EXPECT_GT((image->getPixel32(x, y) >> 16) & 0xFF, 200u);
  EXPECT_LT((image->getPixel32(x, y) >> 8) & 0xFF, 60u) << "the red corner is at " << x << "," << y;
  // Without the option the bytes are shown as stored.
  EXPECT_EQ(rt::Image::decode(bytes)->width(), 64);
}

// -1: the far side.
INSTANTIATE_TEST_SUITE_P(Orientations, ExifOrientation,
                         testing::Values(OrientationCase{1, 0, 0}, OrientationCase{3, -1, -1}, OrientationCase{6, -1, 0},
                                         OrientationCase{8, 0, -1}, OrientationCase{2, -1, 0}));

}  // namespace
