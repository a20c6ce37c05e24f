#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/display/Geometry.hpp"

namespace rt::faces {

// A grey picture, one byte a pixel, rows `stride` bytes apart.
struct GreyView {
  const std::uint8_t* pixels = nullptr;
  int width = 0, height = 0;
  std::ptrdiff_t stride = 0;
};

struct Detection {
  Rect box;  // forehead to chin, cheek to cheek, in the grey picture's pixels
  double confidence = 0;
};

// Frontal faces of at least about 80 pixels, as the detector scores them (strongest first). The
// detector is made on the first call (a fraction of a second); calls from several threads take
// turns.
std::vector<Detection> detectFrontal(const GreyView& grey);

}  // namespace rt::faces
