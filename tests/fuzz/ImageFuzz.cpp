// Photos from outside: any bytes decode to a picture within Image's bounds or are refused with a
// reason; never a crash, an abort or an allocation beyond the decode budget.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/core/Image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string error;
  // With the EXIF orientation: the path a picked photo takes, markers and all.
  auto image = rt::Image::decode({data, size}, {.applyExifOrientation = true}, &error);
  if (!image) {
    if (error.empty()) std::abort();
    return 0;
  }
  if (std::int64_t{image->width()} * image->height() > rt::Image::kMaxDecodedPixels) std::abort();
  return 0;
}
