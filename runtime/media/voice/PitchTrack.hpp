#pragma once
#include <span>
#include <vector>

namespace rt::voice {

// What one short stretch of a voice holds: its pitch if it has one, and its level.
struct PitchFrame {
  double time = 0;         // the middle of the stretch, in seconds
  double hz = 0;           // 0: no pitch found
  double confidence = 0;   // 0 to 1, how periodic the stretch is
  double levelDb = -120;   // RMS, dB below full scale
};

// The pitch, found by YIN, every kHopSeconds of a mono signal at 44,100 Hz.
inline constexpr std::size_t kPitchHop = 256;
inline constexpr std::size_t kPitchWindow = 2048;
inline constexpr double kHopSeconds = static_cast<double>(kPitchHop) / 44100;
std::vector<PitchFrame> trackPitch(std::span<const float> mono);

}  // namespace rt::voice
