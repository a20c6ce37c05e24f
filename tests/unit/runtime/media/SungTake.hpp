#pragma once
// A sung answer made in code, for the tests and benchmarks of the voice's tuning: the answer's
// melody as the song's generator wrote it, sung off pitch and late.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "runtime/core/Files.hpp"
#include "runtime/media/voice/Melody.hpp"

namespace sungtake {

inline const rt::voice::Melody& answerMelody() {
  static const rt::voice::Melody melody = [] {
    auto bytes = rt::files::readFile(std::string(QUILLABY_SOURCE_DIR) + "/app/assets/sounds/answer_melody.json");
    auto m = bytes ? rt::voice::Melody::fromJson(*bytes) : std::nullopt;
    return m.value_or(rt::voice::Melody{});
  }();
  return melody;
}

inline constexpr double kRate = 44100;
inline constexpr double kTakeSeconds = 3.7;

// A take as a singer gives it: every note of the melody sung `cents` off and `lateS` after its
// beat, a voiced tone with a vowel's spectrum ("ah": formants at 700, 1220 and 2600 Hz) and a
// vibrato that sets in on held notes, a breath between the notes or (legato) none, over a room's
// faint noise; cut at 3.7 s like a recording.
inline std::vector<float> sungTake(double cents, double lateS, bool legato) {
  std::vector<float> x(static_cast<std::size_t>(kTakeSeconds * kRate), 0.0f);
  const double formants[3][2] = {{700, 110}, {1220, 120}, {2600, 160}};
  for (const auto& note : answerMelody().notes) {
    const double f0 = 440 * std::pow(2, (note.midi - 69) / 12.0 + cents / 1200);
    const double a = note.start + lateS, b = note.end() + lateS - (legato ? 0 : 0.03);
    double phase = 0;
    for (auto k = static_cast<std::size_t>(a * kRate); k < static_cast<std::size_t>(b * kRate) && k < x.size(); ++k) {
      const double t = static_cast<double>(k) / kRate - a;
      const double vibrato = t < 0.12 ? 0 : std::min(1.0, (t - 0.12) / 0.1) * 35 * std::sin(2 * std::numbers::pi * 5.5 * (t - 0.12));
      phase += 2 * std::numbers::pi * f0 * std::pow(2, vibrato / 1200) / kRate;
      double s = 0;
      for (int h = 1; h * f0 < 5000; ++h) {
        double gain = 0.02;
        for (const auto& f : formants) gain += 1 / (1 + std::pow((h * f0 - f[0]) / f[1], 2));
        s += gain / h * std::sin(h * phase);
      }
      x[k] += static_cast<float>(0.15 * std::min({1.0, t / 0.015, (b - a - t) / 0.02}) * s);
    }
  }
  unsigned seed = 1;
  for (float& v : x) {
    seed = seed * 1103515245 + 12345;
    v += static_cast<float>(3e-4 * ((seed >> 16) / 32768.0 - 1));
  }
  return x;
}

}  // namespace sungtake
