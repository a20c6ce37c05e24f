// Microphone fixtures: any bytes give samples or a reason, in bounded time and memory.
#include <cmath>
#include <cstdlib>

#include "runtime/media/WavReader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string why;
  auto samples = rt::media::readMonoWav({data, size}, &why);
  if (samples) {
    for (float s : *samples) {
      if (!std::isfinite(s)) std::abort();  // a recording must never carry NaN or infinity
    }
  } else if (why.empty()) {
    std::abort();  // a refusal always says why
  }
  return 0;
}
