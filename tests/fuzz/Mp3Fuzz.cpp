// Song pieces: any bytes decode to a bounded sound or are refused with a reason.
#include <cstdlib>

#include "runtime/core/Log.hpp"
#include "runtime/media/Sound.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool quiet = (rt::setLogSink([](const std::string&) {}), true);
  (void)quiet;
  std::string error;
  auto sound = rt::Sound::fromMp3({data, size}, &error);
  if (sound ? sound->lengthMs() > rt::Sound::kMaxSeconds * 1000 + 1000 : error.empty()) std::abort();
  return 0;
}
