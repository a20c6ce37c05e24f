/*
 * Checks that pixels come back from an image, set directly or passed through PNG, and that
 * undecodable bytes give null.
 */
#include <gtest/gtest.h>

#include "runtime/core/Image.hpp"

TEST(Image, PixelsRoundTripUnpremultiplied) {
  rt::Image img(3, 2, true);
  std::vector<std::uint32_t> px{0xFFFF0000, 0x80FFFFFF, 0x00000000, 0xFF00FF00, 0x40102030, 0xFFFFFFFF};
  ASSERT_TRUE(img.setPixels(px));
  auto back = img.getPixels();
  EXPECT_EQ(back[0], 0xFFFF0000u);
  EXPECT_EQ(back[1] >> 24, 0x80u);
  // Multiplying a colour by its alpha and dividing it back can lose a little, so 2 steps are
  // allowed at alpha 0x80. The opaque pixels have to be exact.
  EXPECT_NEAR(static_cast<int>((back[1] >> 16) & 0xFF), 255, 2);
  EXPECT_EQ(back[2], 0u);
  EXPECT_EQ(back[5], 0xFFFFFFFFu);
  // A 3 x 2 image needs 6 values.
  EXPECT_FALSE(img.setPixels(std::vector<std::uint32_t>(5))) << "wrong size is refused";
}

TEST(Image, OpaqueImageForcesAlpha) {
  rt::Image img(2, 1, false);
  img.setPixel32(0, 0, 0x00123456);
  EXPECT_EQ(img.getPixel32(0, 0), 0xFF123456u);
}

TEST(Image, DecodeRefusesGarbageAndRoundTripsPng) {
  std::string why;
  std::vector<std::uint8_t> junk{1, 2, 3, 4, 5};
  EXPECT_EQ(rt::Image::decode(junk, &why), nullptr);
  EXPECT_FALSE(why.empty());
  std::vector<std::uint8_t> truncatedJpeg{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10};
  EXPECT_EQ(rt::Image::decode(truncatedJpeg, &why), nullptr);

  rt::Image img(4, 4, true, 0xFF336699);
  auto png = img.encodePng();
  auto back = rt::Image::decode(png, &why);
  ASSERT_NE(back, nullptr) << why;
  EXPECT_EQ(back->getPixel32(2, 2), 0xFF336699u);
  // Half the file still starts as a proper PNG, so the refusal has to come from the missing data.
  png.resize(png.size() / 2);
  EXPECT_EQ(rt::Image::decode(png, &why), nullptr);
}
