#include "runtime/media/voice/TakeAnalysis.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace rt::voice {
namespace {

// A voice's range, from a low man's to a child's high notes.
constexpr double kMinHz = 65, kMaxHz = 1100;
// How periodic a stretch must be to count as voiced (YIN's confidence).
constexpr double kMinConfidence = 0.7;
// Unvoiced frames a voiced run holds through (a consonant's click, a frame YIN missed): 17 ms.
constexpr std::size_t kBridge = 3;
// The shortest note: 58 ms; the first sung note lasts 80 ms at least.
constexpr std::size_t kMinNoteFrames = 10;
constexpr double kFirstNoteSeconds = 0.08;
// How far from where the tune changes note a singer's change is looked for, and how big a change
// counts there; anywhere else only a leap does.
constexpr double kChangeSearch = 0.1;
constexpr double kStepCents = 35, kLeapCents = 150;
// Frames on each side of a change (41 ms): long enough to see past a vibrato's swing.
constexpr std::size_t kSide = 7;
// A held note's pitch moves less than this, in cents a second; a spoken syllable's glides faster.
constexpr double kSteadySlope = 400;
// The level a note's sound begins at, below the note's own.
constexpr double kOnsetShare = 0.25;
// The fine level: windows of 256 samples every 64.
constexpr std::size_t kEnvWindow = 256, kEnvHop = 64;

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

std::vector<double> envelope(std::span<const float> mono) {
  std::vector<double> env;
  for (std::size_t at = 0; at + kEnvWindow <= mono.size(); at += kEnvHop) {
    double power = 0;
    for (std::size_t i = at; i < at + kEnvWindow; ++i) power += double(mono[i]) * mono[i];
    env.push_back(std::sqrt(power / kEnvWindow));
  }
  return env;
}

double envTime(std::size_t j) { return static_cast<double>(j * kEnvHop + kEnvWindow / 2) / 44100; }
std::size_t envIndex(double t, std::size_t count) {
  double j = (t * 44100 - kEnvWindow / 2.0) / kEnvHop;
  return static_cast<std::size_t>(std::clamp(j, 0.0, static_cast<double>(count - 1)));
}

// A run of voiced frames [begin, end), and the pitch of each, a median of five against YIN's
// occasional octave slip.
struct Run {
  std::size_t begin, end;
};

std::vector<double> steadiedCents(const std::vector<PitchFrame>& frames, const std::vector<bool>& voiced, Run run) {
  std::vector<double> raw;
  for (std::size_t k = run.begin; k < run.end; ++k) {
    // A frame bridged over keeps the pitch before it.
    raw.push_back(voiced[k] || raw.empty() ? hzToCents(frames[k].hz) : raw.back());
  }
  std::vector<double> out(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    std::size_t a = i >= 2 ? i - 2 : 0, b = std::min(raw.size(), i + 3);
    out[i] = median(std::vector<double>(raw.begin() + static_cast<std::ptrdiff_t>(a), raw.begin() + static_cast<std::ptrdiff_t>(b)));
  }
  return out;
}

// The change of pitch at frame i of a run: the median of the frames after it less that of the
// frames before it.
std::optional<double> changeAt(const std::vector<double>& cents, std::size_t i) {
  if (i < kSide || i + kSide > cents.size()) return std::nullopt;
  auto at = [&](std::size_t k) { return cents.begin() + static_cast<std::ptrdiff_t>(k); };
  return median(std::vector<double>(at(i), at(i + kSide))) - median(std::vector<double>(at(i - kSide), at(i)));
}

// Where a run changes note: near each place the tune does (shift: the take's time less the
// tune's), by a step; anywhere, by a leap.
std::vector<std::size_t> changes(const std::vector<double>& cents, const std::vector<PitchFrame>& frames, Run run,
                                 const Melody& melody, double shift) {
  std::vector<std::size_t> at;
  auto biggest = [&](std::size_t from, std::size_t to, double least) -> std::optional<std::size_t> {
    std::optional<std::size_t> best;
    double size = least;
    for (std::size_t i = from; i < to; ++i) {
      if (auto d = changeAt(cents, i); d && std::abs(*d) >= size) {
        size = std::abs(*d);
        best = i;
      }
    }
    return best;
  };
  for (std::size_t n = 1; n < melody.notes.size(); ++n) {
    for (double t : {melody.notes[n - 1].end(), melody.notes[n].start}) {
      double inTake = t + shift;
      std::size_t from = cents.size(), to = 0;
      for (std::size_t k = run.begin; k < run.end; ++k) {
        if (std::abs(frames[k].time - inTake) <= kChangeSearch) {
          from = std::min(from, k - run.begin);
          to = std::max(to, k - run.begin + 1);
        }
      }
      if (from < to) {
        if (auto c = biggest(from, to, kStepCents)) at.push_back(*c);
      }
    }
  }
  for (std::size_t i = kSide; i + kSide <= cents.size(); ++i) {
    auto d = changeAt(cents, i);
    if (!d || std::abs(*d) < kLeapCents) continue;
    auto before = changeAt(cents, i - 1), after = changeAt(cents, i + 1);
    bool peak = (!before || std::abs(*before) <= std::abs(*d)) && (!after || std::abs(*after) < std::abs(*d));
    if (peak) at.push_back(i);
  }
  std::sort(at.begin(), at.end());
  std::vector<std::size_t> kept;
  for (std::size_t c : at) {
    if (kept.empty() || c >= kept.back() + kSide) kept.push_back(c);
  }
  return kept;
}

SungNote noteOf(const std::vector<double>& cents, const std::vector<PitchFrame>& frames, Run run, std::size_t a,
                std::size_t b) {
  // The middle of the note: its start's scoop and its end's fall are the singer's way into and
  // out of it, not its pitch.
  std::size_t trim = (b - a) / 5;
  std::vector<double> middle(cents.begin() + static_cast<std::ptrdiff_t>(a + trim),
                             cents.begin() + static_cast<std::ptrdiff_t>(b - trim));
  // How fast its pitch moves through its middle: a held note's stays put, its vibrato swinging
  // about it; a spoken syllable's glides.
  double meanT = 0, meanC = 0;
  for (std::size_t i = 0; i < middle.size(); ++i) {
    meanT += static_cast<double>(i);
    meanC += middle[i];
  }
  meanT /= static_cast<double>(middle.size());
  meanC /= static_cast<double>(middle.size());
  double sxy = 0, sxx = 0;
  for (std::size_t i = 0; i < middle.size(); ++i) {
    sxy += (static_cast<double>(i) - meanT) * (middle[i] - meanC);
    sxx += (static_cast<double>(i) - meanT) * (static_cast<double>(i) - meanT);
  }
  const double slope = sxx > 0 ? sxy / sxx / kHopSeconds : 0;
  SungNote note;
  note.start = frames[run.begin + a].time - kHopSeconds / 2;
  note.end = frames[run.begin + b - 1].time + kHopSeconds / 2;
  note.cents = median(middle);
  note.steady = std::abs(slope) <= kSteadySlope;
  return note;
}

}  // namespace

TakeAnalysis analyseTake(std::span<const float> mono, const std::vector<PitchFrame>& frames, const Melody& melody) {
  TakeAnalysis take;
  auto env = envelope(mono);
  if (frames.size() < 2 * kMinNoteFrames || env.empty() || melody.notes.empty()) {
    take.why = "too short";
    return take;
  }
  double peakDb = -120;
  std::vector<double> levels;
  for (const auto& f : frames) {
    peakDb = std::max(peakDb, f.levelDb);
    levels.push_back(f.levelDb);
  }
  if (peakDb < -60) {
    take.why = "silent";
    return take;
  }
  // What counts as sound: above the room's noise (the quietest stretches, which a take sung
  // throughout has none of), 20 dB below the voice at least and 45 at most.
  const double gateDb = std::max(std::clamp(percentile(levels, 0.05) + 10, peakDb - 45, peakDb - 20), -70.0);
  const double gate = std::pow(10.0, gateDb / 20);
  std::vector<bool> voiced(frames.size());
  for (std::size_t k = 0; k < frames.size(); ++k) {
    const auto& f = frames[k];
    voiced[k] = f.levelDb >= gateDb && f.confidence >= kMinConfidence && f.hz >= kMinHz && f.hz <= kMaxHz;
  }
  std::vector<Run> runs;
  for (std::size_t k = 0; k < frames.size();) {
    if (!voiced[k]) {
      ++k;
      continue;
    }
    std::size_t end = k + 1, last = k;
    while (end < frames.size() && end - last <= kBridge + 1) {
      if (voiced[end]) last = end;
      ++end;
    }
    if (last + 1 - k >= kMinNoteFrames) runs.push_back({k, last + 1});
    k = last + 1;
  }
  auto first = std::find_if(runs.begin(), runs.end(), [&](const Run& r) {
    return static_cast<double>(r.end - r.begin) * kHopSeconds >= kFirstNoteSeconds;
  });
  if (first == runs.end()) {
    take.why = "no sung note";
    return take;
  }

  // Sound, and the onset of the first note: where its level, searched back from its voicing,
  // last rose through a quarter of the note's own.
  std::size_t j0 = 0, j1 = env.size() - 1;
  while (j0 < env.size() && env[j0] < gate) ++j0;
  while (j1 > j0 && env[j1] < gate) --j1;
  take.firstSound = envTime(j0);
  take.lastSound = envTime(j1);
  {
    const double voicedAt = frames[first->begin].time;
    std::vector<double> noteLevels;
    for (std::size_t j = envIndex(voicedAt, env.size()); j <= envIndex(frames[first->end - 1].time, env.size()); ++j) {
      noteLevels.push_back(env[j]);
    }
    const double threshold = std::max(kOnsetShare * median(noteLevels), gate);
    std::size_t j = envIndex(voicedAt + 0.02, env.size());
    const std::size_t stop = envIndex(voicedAt - 0.25, env.size());
    while (j > stop && env[j - 1] >= threshold) --j;
    take.onset = std::max(envTime(j), take.firstSound);
  }
  const double duration = static_cast<double>(mono.size()) / 44100;
  take.shift = std::clamp(take.onset - melody.notes.front().start, -std::min(kMaxShift, duration - take.lastSound),
                          std::min(kMaxShift, take.firstSound));

  double noteTime = 0, steadyTime = 0;
  for (const Run& run : runs) {
    auto cents = steadiedCents(frames, voiced, run);
    auto at = changes(cents, frames, run, melody, take.shift);
    at.insert(at.begin(), 0);
    at.push_back(cents.size());
    for (std::size_t i = 0; i + 1 < at.size(); ++i) {
      if (at[i + 1] - at[i] < kMinNoteFrames) continue;
      SungNote note = noteOf(cents, frames, run, at[i], at[i + 1]);
      if (note.steady) steadyTime += note.end - note.start;
      noteTime += note.end - note.start;
      take.notes.push_back(note);
    }
  }
  take.sung = steadyTime >= kSungShare * noteTime && steadyTime >= 0.3;
  if (!take.sung) take.why = "spoken, not sung";
  return take;
}

}  // namespace rt::voice
