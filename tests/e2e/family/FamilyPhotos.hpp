#pragma once
// The family both end-to-end runs build: a photo per finger that only framing puts right, and the
// member each finger is stepped to.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/core/Image.hpp"

namespace familyphotos {

constexpr std::array<std::uint32_t, 5> kMarks{0xFF00FF00, 0xFFFF00FF, 0xFF00FFFF, 0xFFFF0000, 0xFF0000FF};
constexpr std::uint32_t kGrey = 0xFF808080;
// How far framing moves a photo (design units, one per pixel): from its top-left quarter to its middle.
constexpr double kShiftX = 210, kShiftY = 250;

// Twice the framing window (420 x 500) in grey with a mark in its middle: as it arrives the window
// shows the grey top-left quarter; framed on the middle, only the mark.
inline rt::ImagePtr unframed(std::uint32_t mark) {
  constexpr int w = 840, h = 1000;
  auto image = std::make_shared<rt::Image>(w, h, false, kGrey);
  std::vector<std::uint32_t> px(static_cast<std::size_t>(w) * h, kGrey);
  for (int y = 380; y < 620; ++y)
    for (int x = 320; x < 520; ++x) px[static_cast<std::size_t>(y) * w + x] = mark;
  image->setPixels(px);
  return image;
}

// Finger n's member: from its default type n, the arrow, how many presses, and the type reached.
struct Member {
  const char* arrow;
  int presses;
  int type;
};
constexpr std::array<Member, 5> kMembers{{{"btnLeft", 1, 17}, {"btnRight", 1, 3}, {"btnRight", 0, 3},
                                          {"btnRight", 12, 16}, {"btnRight", 4, 9}}};

}  // namespace familyphotos
