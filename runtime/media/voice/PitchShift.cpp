#include "runtime/media/voice/PitchShift.hpp"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <thread>

namespace rt::voice {
namespace {

using RubberBand::RubberBandStretcher;
constexpr RubberBandStretcher::Options kOptions =
    RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionEngineFiner |
    RubberBandStretcher::OptionFormantPreserved | RubberBandStretcher::OptionPitchHighConsistency |
    RubberBandStretcher::OptionThreadingNever;
// Where two parts moved apart meet, each runs on for this long (5 ms) and the two cross-fade.
constexpr std::size_t kJoin = 220;
// A part is a second of voice at least: each starts with the engine's own lead-in to prime.
constexpr std::size_t kMinPart = 44100;

using Index = std::ptrdiff_t;

double curveAt(const std::vector<double>& values, Index sample) {
  // Between the blocks' middles the curve runs straight.
  const double t = (static_cast<double>(sample) - kShiftBlock / 2.0) / kShiftBlock;
  const double last = static_cast<double>(values.size() - 1);
  const double at = std::clamp(t, 0.0, last);
  const auto b = static_cast<std::size_t>(at);
  if (b + 1 >= values.size()) return values.back();
  const double f = at - static_cast<double>(b);
  return values[b] * (1 - f) + values[b + 1] * f;
}

// Moves [from, to) of the voice into out (to - from samples).
void shiftPart(std::span<const float> x, const ShiftCurve& curve, Index from, Index to, float* out) {
  RubberBandStretcher rb(44100, 1, kOptions);
  auto ratio = [&](Index sample) { return std::pow(2.0, curveAt(curve.cents, sample) / 1200); };
  rb.setPitchScale(ratio(from));
  const auto pad = static_cast<Index>(rb.getPreferredStartPad());
  const auto delay = static_cast<Index>(rb.getStartDelay());
  // The engine applies a new pitch to input it took this long before: ask for each block's
  // pitch that much early.
  const Index ahead = std::max<Index>(0, pad + delay - static_cast<Index>(kShiftBlock));
  const auto n = static_cast<Index>(x.size());
  const Index need = delay + (to - from);
  const Index lastInput = n + pad + delay + 2 * static_cast<Index>(kShiftBlock);
  std::vector<float> block(kShiftBlock), got(8192);
  Index q = from - pad, produced = 0;
  for (bool final = false; produced < need && !final;) {
    for (std::size_t i = 0; i < kShiftBlock; ++i) {
      const Index s = q + static_cast<Index>(i);
      block[i] = s >= 0 && s < n ? x[static_cast<std::size_t>(s)] : 0.0f;
    }
    rb.setPitchScale(ratio(q + static_cast<Index>(kShiftBlock / 2) + ahead));
    q += static_cast<Index>(kShiftBlock);
    final = q >= lastInput;
    const float* in = block.data();
    rb.process(&in, kShiftBlock, final);
    for (int available; (available = rb.available()) > 0;) {
      float* dst = got.data();
      const auto count = static_cast<Index>(rb.retrieve(&dst, std::min<std::size_t>(static_cast<std::size_t>(available), got.size())));
      for (Index i = 0; i < count; ++i, ++produced) {
        const Index at = produced - delay;
        if (at >= 0 && at < to - from) out[at] = got[static_cast<std::size_t>(i)];
      }
    }
  }
}

// The quietest place near `around`, within `reach` samples, to join two parts at.
Index quietest(std::span<const float> x, Index around, Index reach) {
  const Index window = 441;
  Index best = around;
  double least = -1;
  for (Index at = around - reach; at + window <= around + reach; at += window / 2) {
    double power = 0;
    for (Index i = at; i < at + window; ++i) power += double(x[static_cast<std::size_t>(i)]) * x[static_cast<std::size_t>(i)];
    if (least < 0 || power < least) {
      least = power;
      best = at + window / 2;
    }
  }
  return best;
}

}  // namespace

std::optional<std::vector<float>> shiftPitch(std::span<const float> x, const ShiftCurve& curve, unsigned threads) {
  std::vector<float> result(x.begin(), x.end());
  if (curve.wet.empty() || curve.cents.size() != curve.wet.size()) return result;
  // Only the blocks that are heard moved, and the one each side that their fades reach into.
  std::size_t first = curve.wet.size(), last = 0;
  for (std::size_t b = 0; b < curve.wet.size(); ++b) {
    if (curve.wet[b] > 0) {
      first = std::min(first, b);
      last = b;
    }
  }
  if (first > last) return result;
  const auto n = static_cast<Index>(x.size());
  const Index r0 = std::clamp<Index>(static_cast<Index>((first == 0 ? 0 : first - 1) * kShiftBlock), 0, n);
  const Index r1 = std::clamp<Index>(static_cast<Index>((last + 2) * kShiftBlock), 0, n);
  if (r1 <= r0) return result;

  const auto parts = static_cast<Index>(std::clamp<std::size_t>(static_cast<std::size_t>(r1 - r0) / kMinPart, 1, std::max(1u, threads)));
  std::vector<Index> cuts{r0};
  for (Index p = 1; p < parts; ++p) {
    const Index even = r0 + (r1 - r0) * p / parts;
    cuts.push_back(quietest(x, even, (r1 - r0) / parts / 6));
  }
  cuts.push_back(r1);
  // Each part runs on past its cuts into its neighbours' by kJoin.
  std::vector<std::vector<float>> moved(static_cast<std::size_t>(parts));
  std::vector<Index> begins(static_cast<std::size_t>(parts));
  std::atomic<bool> failed{false};
  auto work = [&](std::size_t p) {
    try {
      const Index a = p == 0 ? r0 : cuts[p] - static_cast<Index>(kJoin);
      const Index b = p + 1 == moved.size() ? r1 : cuts[p + 1] + static_cast<Index>(kJoin);
      begins[p] = a;
      moved[p].assign(static_cast<std::size_t>(b - a), 0.0f);
      shiftPart(x, curve, a, b, moved[p].data());
    } catch (const std::exception&) {
      failed = true;
    }
  };
  std::vector<std::thread> helpers;
  for (std::size_t p = 1; p < moved.size(); ++p) helpers.emplace_back(work, p);
  work(0);
  for (auto& t : helpers) t.join();
  if (failed) return std::nullopt;

  std::vector<float> whole(static_cast<std::size_t>(r1 - r0));
  for (std::size_t p = 0; p < moved.size(); ++p) {
    for (std::size_t i = 0; i < moved[p].size(); ++i) {
      const Index at = begins[p] + static_cast<Index>(i);
      float& dst = whole[static_cast<std::size_t>(at - r0)];
      // Within a join the later part fades in as the earlier fades out.
      if (p > 0 && at < cuts[p] + static_cast<Index>(kJoin)) {
        const double t = static_cast<double>(at - (cuts[p] - static_cast<Index>(kJoin))) / (2.0 * kJoin);
        dst = static_cast<float>(dst * (1 - t) + moved[p][i] * t);
      } else {
        dst = moved[p][i];
      }
    }
  }
  for (Index i = r0; i < r1; ++i) {
    const double w = std::clamp(curveAt(curve.wet, i), 0.0, 1.0);
    auto& s = result[static_cast<std::size_t>(i)];
    s = static_cast<float>(s + w * (whole[static_cast<std::size_t>(i - r0)] - s));
  }
  return result;
}

}  // namespace rt::voice
