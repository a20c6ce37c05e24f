#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace rt::voice {

// How a voice's pitch is moved, block by block of kShiftBlock samples: by how many cents, and how
// much of the moved voice is heard in place of the voice as it was (0 to 1).
inline constexpr std::size_t kShiftBlock = 256;
struct ShiftCurve {
  std::vector<double> cents;
  std::vector<double> wet;
};

// The voice (mono, 44,100 Hz) moved along the curve with Rubber Band's R3 engine, its formants kept
// so that it still sounds like the singer; as long as the voice. Long stretches are shared among up
// to `threads` threads. None when the library fails.
std::optional<std::vector<float>> shiftPitch(std::span<const float> mono, const ShiftCurve& curve, unsigned threads);

}  // namespace rt::voice
