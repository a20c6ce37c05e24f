#pragma once
// A sung answer made in code, for the tests and benchmarks of the voice's tuning: the answer's
// melody as the song's generator wrote it, sung off pitch and late.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <limits>
#include <numbers>
#include <span>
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

// The pitch at a moment near `expectHz` (within 3.5 semitones of it or of its octave above), by
// normalised autocorrelation over 23 ms; 0 where there is none.
inline double pitchAt(const std::vector<float>& x, double t, double expectHz) {
  const std::size_t window = 1024;
  const auto centre = static_cast<std::size_t>(t * kRate);
  if (centre < window / 2 || centre + window + 1024 >= x.size()) return 0;
  const std::size_t a = centre - window / 2;
  auto corr = [&](std::size_t lag) {
    double s = 0, e0 = 0, e1 = 0;
    for (std::size_t i = 0; i < window; ++i) {
      s += double(x[a + i]) * x[a + i + lag];
      e0 += double(x[a + i]) * x[a + i];
      e1 += double(x[a + i + lag]) * x[a + i + lag];
    }
    return s / std::sqrt(e0 * e1 + 1e-20);
  };
  double bestR = -1, bestHz = 0;
  const double reach = std::pow(2, 3.5 / 12);
  for (double hz : {expectHz * 2, expectHz}) {
    const auto lo = static_cast<std::size_t>(kRate / (hz * reach)), hi = static_cast<std::size_t>(kRate / (hz / reach)) + 1;
    std::vector<double> r(hi + 2);
    for (std::size_t lag = lo - 1; lag <= hi + 1; ++lag) r[lag] = corr(lag);
    for (std::size_t lag = lo; lag <= hi; ++lag) {
      // The octave above wins only when it is clearly the period, not half of it.
      if (r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1] && r[lag] > bestR + 0.05) {
        const double d = r[lag - 1] - 2 * r[lag] + r[lag + 1];
        bestR = r[lag];
        bestHz = kRate / (static_cast<double>(lag) + (d != 0 ? 0.5 * (r[lag - 1] - r[lag + 1]) / d : 0));
      }
    }
  }
  return bestR > 0.8 ? bestHz : 0;
}

// How far the middle half of each melody note sounds from it, in cents, the octave aside; the
// answer begins `atS` seconds into the sound.
inline std::vector<double> centsOff(const std::vector<float>& x, double atS = 0) {
  std::vector<double> off;
  for (const auto& note : answerMelody().notes) {
    std::vector<double> found;
    const double expect = 440 * std::pow(2, (note.midi - 69) / 12.0);
    for (double t = atS + note.start + note.length / 4; t <= atS + note.end() - note.length / 4; t += 0.02) {
      if (double hz = pitchAt(x, t, expect); hz > 0) found.push_back(rt::voice::hzToCents(hz));
    }
    if (found.empty()) {
      off.push_back(std::numeric_limits<double>::infinity());
      continue;
    }
    std::sort(found.begin(), found.end());
    double d = found[found.size() / 2] - answerMelody().cents(note);
    off.push_back(d - 1200 * std::round(d / 1200));
  }
  return off;
}

// Where the voice first reaches a quarter of its loudest (5 ms windows), in seconds.
inline double onsetS(std::span<const float> x) {
  std::vector<double> level;
  double loudest = 0;
  for (std::size_t i = 0; i + 220 <= x.size(); i += 44) {
    double p = 0;
    for (std::size_t k = i; k < i + 220; ++k) p += double(x[k]) * x[k];
    level.push_back(std::sqrt(p / 220));
    loudest = std::max(loudest, level.back());
  }
  for (std::size_t j = 0; j < level.size(); ++j) {
    if (level[j] >= 0.25 * loudest) return (static_cast<double>(j) * 44 + 110) / kRate;
  }
  return -1;
}

// A take in the app's voice format: big-endian 32-bit floats.
inline std::vector<std::uint8_t> asVoiceBytes(const std::vector<float>& samples) {
  std::vector<std::uint8_t> out(samples.size() * 4);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto v = std::bit_cast<std::uint32_t>(samples[i]);
    for (std::size_t b = 0; b < 4; ++b) out[4 * i + b] = static_cast<std::uint8_t>(v >> (24 - 8 * b));
  }
  return out;
}

}  // namespace sungtake
