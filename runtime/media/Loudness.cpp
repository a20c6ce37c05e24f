#include "runtime/media/Loudness.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <limits>
#include <numbers>
#include <span>
#include <vector>

namespace rt {
namespace {

struct Biquad {
  double b0, b1, b2, a1, a2;
  double z1 = 0, z2 = 0;
  double step(double x) {
    double y = b0 * x + z1;
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    return y;
  }
};

// BS.1770's K-weighting (a high shelf for the head, then a high pass) at any sample rate.
std::array<Biquad, 2> kWeighting(double rate) {
  double k = std::tan(std::numbers::pi * 1681.974450955533 / rate), q = 0.7071752369554196;
  double vh = std::pow(10.0, 3.999843853973347 / 20), vb = std::pow(vh, 0.4996667741545416);
  double a0 = 1 + k / q + k * k;
  Biquad shelf{(vh + vb * k / q + k * k) / a0, 2 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
               2 * (k * k - 1) / a0, (1 - k / q + k * k) / a0};
  k = std::tan(std::numbers::pi * 38.13547087602444 / rate);
  q = 0.5003270373238773;
  a0 = 1 + k / q + k * k;
  Biquad highPass{1, -2, 1, 2 * (k * k - 1) / a0, (1 - k / q + k * k) / a0};
  return {shelf, highPass};
}

// Interleaved samples with 1 or 2 channels; a mono signal counts on both sides.
double loudnessOf(std::span<const float> samples, int channels) {
  const auto ch = static_cast<std::size_t>(channels);
  const std::size_t frames = samples.size() / ch;
  if (frames == 0) return -std::numeric_limits<double>::infinity();
  // Squares of the weighted signal, summed over the channels, per 100 ms step.
  const std::size_t step = kSampleRate / 10;
  std::vector<double> power((frames + step - 1) / step, 0.0);
  for (std::size_t c = 0; c < ch; ++c) {
    auto filters = kWeighting(kSampleRate);
    for (std::size_t i = 0; i < frames; ++i) {
      double y = filters[1].step(filters[0].step(samples[i * ch + c]));
      power[i / step] += y * y * (ch == 1 ? 2 : 1);
    }
  }
  // 400 ms blocks overlapping by three quarters; a sound shorter than a block is one block.
  std::vector<double> blocks;
  if (power.size() < 4) {
    double sum = 0;
    for (double p : power) sum += p;
    blocks.push_back(sum / static_cast<double>(frames));
  }
  for (std::size_t j = 0; j + 4 <= power.size(); ++j) {
    std::size_t n = std::min(frames, (j + 4) * step) - j * step;
    blocks.push_back((power[j] + power[j + 1] + power[j + 2] + power[j + 3]) / static_cast<double>(n));
  }
  auto lufs = [](double meanSquare) { return -0.691 + 10 * std::log10(meanSquare); };
  auto gatedMean = [&](double gate) {
    double sum = 0;
    int n = 0;
    for (double z : blocks) {
      if (z > 0 && lufs(z) > gate) {
        sum += z;
        ++n;
      }
    }
    return n ? sum / n : 0.0;
  };
  double absolute = gatedMean(-70);
  if (absolute <= 0) return -std::numeric_limits<double>::infinity();
  double relative = gatedMean(lufs(absolute) - 10);
  return relative > 0 ? lufs(relative) : -std::numeric_limits<double>::infinity();
}

// The voice's gain at each sample: at most `gain`, and low enough there that voice and music
// together stay within the ceiling. The wanted gains are smoothed so that they only ever fall
// below them: the least over a few milliseconds around, averaged over as many, then let rise
// slowly again.
std::vector<float> limited(const Sound& voice, const Sound& music, double gain, double ceiling) {
  const std::size_t n = voice.frames();
  std::vector<double> wanted(n, gain);
  for (std::size_t i = 0; i < n; ++i) {
    double v = voice.left(i);
    if (v == 0) continue;
    for (double b : {i < music.frames() ? double(music.left(i)) : 0.0, i < music.frames() ? double(music.right(i)) : 0.0}) {
      double room = ceiling - std::copysign(1.0, v) * b;
      wanted[i] = std::min(wanted[i], std::max(0.0, room) / std::abs(v));
    }
  }
  const std::size_t reach = kSampleRate * 3 / 1000;
  std::vector<double> least(n);
  std::deque<std::size_t> window;  // indices of rising wanted gains: the front is the least
  for (std::size_t i = 0; i < n + reach; ++i) {
    if (i < n) {
      while (!window.empty() && wanted[window.back()] >= wanted[i]) window.pop_back();
      window.push_back(i);
    }
    if (i < reach) continue;
    std::size_t at = i - reach;
    while (window.front() + reach < at) window.pop_front();
    least[at] = wanted[window.front()];
  }
  std::vector<double> sums(n + 1, 0.0);
  for (std::size_t i = 0; i < n; ++i) sums[i + 1] = sums[i] + least[i];
  const double rise = std::pow(10.0, 200.0 / 20 / kSampleRate);  // 200 dB a second at most
  std::vector<float> out(n);
  double g = gain;
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t from = i > reach ? i - reach : 0, to = std::min(n, i + reach + 1);
    double smooth = (sums[to] - sums[from]) / static_cast<double>(to - from);
    g = std::min(smooth, g * rise);
    out[i] = static_cast<float>(voice.left(i) * g);
  }
  return out;
}

// Voice and music as they sound together, in stereo.
std::vector<float> together(std::span<const float> voice, const Sound& music) {
  std::size_t n = std::max(voice.size(), music.frames());
  std::vector<float> out(2 * n, 0.0f);
  for (std::size_t i = 0; i < n; ++i) {
    float v = i < voice.size() ? voice[i] : 0.0f;
    out[2 * i] = v + (i < music.frames() ? music.left(i) : 0.0f);
    out[2 * i + 1] = v + (i < music.frames() ? music.right(i) : 0.0f);
  }
  return out;
}

}  // namespace

double loudnessLufs(const Sound& sound) { return loudnessOf(sound.samples(), sound.channels()); }

SoundPtr levelInto(const Sound& voice, const Sound& music, double targetLufs, double ceiling) {
  std::vector<float> mono(voice.frames());
  for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = 0.5f * (voice.left(i) + voice.right(i));
  auto source = Sound::fromSamples(mono);
  double own = loudnessLufs(*source);
  if (!std::isfinite(own)) return source;
  // Powers add: the voice takes what the music leaves of the target, and never less than a quarter.
  double target = std::pow(10.0, targetLufs / 10), bed = std::pow(10.0, loudnessLufs(music) / 10);
  double gainDb = std::min(kMaxVoiceGainDb, 10 * std::log10(std::max(target - bed, target / 4)) - own);
  std::vector<float> out;
  // The limiter takes a little of the loudness back; measure the two together and correct once more.
  for (int pass = 0; pass < 4; ++pass) {
    out = limited(*source, music, std::pow(10.0, gainDb / 20), ceiling);
    auto both = together(out, music);
    double heard = loudnessOf(both, 2);
    if (!std::isfinite(heard) || std::abs(heard - targetLufs) < 0.2) break;
    gainDb = std::min(kMaxVoiceGainDb, gainDb + targetLufs - heard);
  }
  return Sound::fromSamples(std::move(out));
}

}  // namespace rt
