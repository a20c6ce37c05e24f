/*
 * Feeds a mono signal to aubio's pitch detector hop by hop and pairs each answer with a level
 * measured over the same stretch. Hops must go in order, as the detector keeps earlier samples.
 * The result is empty if aubio cannot set up.
 */
#include "runtime/media/voice/PitchTrack.hpp"

#include <aubio/aubio.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace rt::voice {

std::vector<PitchFrame> trackPitch(std::span<const float> mono) {
  std::vector<PitchFrame> frames;
  std::unique_ptr<aubio_pitch_t, void (*)(aubio_pitch_t*)> yin(
      new_aubio_pitch("yinfast", kPitchWindow, kPitchHop, 44100), del_aubio_pitch);
  std::unique_ptr<fvec_t, void (*)(fvec_t*)> in(new_fvec(kPitchHop), del_fvec), out(new_fvec(1), del_fvec);
  if (!yin || !in || !out) return frames;
  aubio_pitch_set_unit(yin.get(), "Hz");
  // The level is judged here, not by aubio: it answers for every stretch.
  aubio_pitch_set_silence(yin.get(), -200);
  // Only whole hops count: 1000 samples give 3 frames and the last 232 are left out.
  const std::size_t count = mono.size() / kPitchHop;
  frames.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    std::copy_n(mono.begin() + static_cast<std::ptrdiff_t>(k * kPitchHop), kPitchHop, in->data);
    aubio_pitch_do(yin.get(), in.get(), out.get());
    // aubio looks at the last kPitchWindow samples given: its stretch ends with this hop.
    const std::ptrdiff_t end = static_cast<std::ptrdiff_t>((k + 1) * kPitchHop);
    const std::ptrdiff_t begin = std::max<std::ptrdiff_t>(0, end - static_cast<std::ptrdiff_t>(kPitchWindow));
    double power = 0;
    for (std::ptrdiff_t i = begin; i < end; ++i) power += double(mono[static_cast<std::size_t>(i)]) * mono[static_cast<std::size_t>(i)];
    PitchFrame f;
    // The first frames are centred before the signal starts: frame 0 lies at (256 - 1024) / 44100,
    // about -0.017 s.
    f.time = (static_cast<double>(end) - kPitchWindow / 2.0) / 44100;
    f.hz = out->data[0];
    f.confidence = aubio_pitch_get_confidence(yin.get());
    // Dividing by the full window counts the part before the first sample as silence; the small
    // term keeps pure silence at -120 dB.
    f.levelDb = 10 * std::log10(power / static_cast<double>(kPitchWindow) + 1e-12);
    frames.push_back(f);
  }
  return frames;
}

}  // namespace rt::voice
