/*
 * Exercises rt::Image on pictures of a few pixels: storing and reading colours, PNG out and back,
 * a quarter turn, flattening onto white and building from raw bytes. Colours are written as
 * 0xAARRGGBB, row by row from the top left. Refusal shows as false from setPixels and as null from
 * decode and fromOpaqueArgbBytes. The tests share no state, so they can run in any order.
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
  // Half-transparent white may lose a level or two when its channels are scaled by alpha and back,
  // hence the tolerance.
  EXPECT_NEAR(static_cast<int>((back[1] >> 16) & 0xFF), 255, 2);
  EXPECT_EQ(back[2], 0u);
  EXPECT_EQ(back[5], 0xFFFFFFFFu);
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
  // Half the file still begins with the PNG signature, so it is recognisable but incomplete,
  // unlike the junk above.
  png.resize(png.size() / 2);
  EXPECT_EQ(rt::Image::decode(png, &why), nullptr);
}

TEST(Image, TurnedClockwiseMovesEachPixelAndKeepsIt) {
  // 3 x 2, every pixel its own colour; the half-transparent one keeps its exact value.
  rt::Image img(3, 2, true);
  ASSERT_TRUE(img.setPixels(std::vector<std::uint32_t>{0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004, 0xFF000005, 0x80FF0000}));
  // With h = 2, pixel (0, 0) lands at (1, 0), index 1, and (2, 1) at (0, 2), index 4. The latter
  // is compared with what img reads back, since storing may have rounded it.
  auto turned = img.turnedClockwise();
  ASSERT_EQ(turned->width(), 2);
  ASSERT_EQ(turned->height(), 3);
  EXPECT_TRUE(turned->transparent());
  // (x, y) lands at (h - 1 - y, x): the top row becomes the right column.
  EXPECT_EQ(turned->getPixels(), (std::vector<std::uint32_t>{0xFF000004, 0xFF000001, 0xFF000005, 0xFF000002,
                                                             img.getPixel32(2, 1), 0xFF000003}));
}

TEST(Image, OnWhiteKeepsAnOpaquePictureAndFlattensATransparentOne) {
  auto opaque = std::make_shared<rt::Image>(2, 2, false, 0xFF102030);
  // The same pointer comes back, not a copy.
  EXPECT_EQ(rt::Image::onWhite(opaque), opaque);

  auto clear = std::make_shared<rt::Image>(2, 1, true);
  clear->setPixel32(0, 0, 0x80FF0000);
  auto flat = rt::Image::onWhite(clear);
  ASSERT_NE(flat, clear);
  EXPECT_FALSE(flat->transparent());
  EXPECT_EQ(flat->getPixel32(1, 0), 0xFFFFFFFFu) << "nothing over white is white";
  std::uint32_t pink = flat->getPixel32(0, 0);
  EXPECT_EQ(pink >> 16, 0xFFFFu);
  // Alpha 0x80 leaves 255 - 128 = 127 of the white in green and blue, while red stays full.
  EXPECT_NEAR(static_cast<int>((pink >> 8) & 0xFF), 127, 1);
  EXPECT_EQ((pink >> 8) & 0xFF, pink & 0xFF);
}

TEST(Image, OpaqueFromArgbBytesIgnoresAlphaAndRefusesAWrongSize) {
  std::vector<std::uint8_t> bytes{0x00, 0x11, 0x22, 0x33, 0x80, 0xAA, 0xBB, 0xCC};
  auto image = rt::Image::fromOpaqueArgbBytes(bytes, 2, 1);
  ASSERT_TRUE(image);
  EXPECT_FALSE(image->transparent());
  EXPECT_EQ(image->getPixels(), (std::vector<std::uint32_t>{0xFF112233, 0xFFAABBCC}));
  // Eight bytes are two pixels; 1 x 1 needs exactly four.
  EXPECT_EQ(rt::Image::fromOpaqueArgbBytes(bytes, 1, 1), nullptr);
  EXPECT_EQ(rt::Image::fromOpaqueArgbBytes(bytes, 2, 0), nullptr);
  // Zero bytes do match a height of 0, so the byte count alone would not refuse this one.
  EXPECT_EQ(rt::Image::fromOpaqueArgbBytes({}, rt::Image::kMaxSide + 1, 0), nullptr);
}
