#include "runtime/media/voice/VoiceTuner.hpp"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <future>
#include <system_error>
#include <thread>

#include "runtime/media/voice/PitchShift.hpp"
#include "runtime/media/voice/PitchTrack.hpp"
#include "runtime/media/voice/TakeAnalysis.hpp"

namespace rt::voice {
namespace {

// A note this close to its melody's note is left as sung.
constexpr double kInTuneCents = 2;
// Moving the voice by less than this is not worth its cost.
constexpr double kOnBeatSeconds = 0.001;
// The moved voice takes over 10 ms before a note and hands back 10 ms after it; two notes closer
// than 80 ms are moved as one stretch, gliding from the one's pitch to the other's over 50 ms
// at least: quick enough to be in tune on every note, slow enough to sound sung.
constexpr double kFade = 0.01;
constexpr double kLegatoGap = 0.08;
constexpr double kGlide = 0.05;
// The fades where a moved take's cut ends meet silence.
constexpr std::size_t kEdgeFade = 88;

unsigned usableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  return std::max(1u, std::thread::hardware_concurrency());
}

struct Correction {
  double start, end, cents;
};

// Each steady note to the melody's note it is sung with: among those it overlaps for half of the
// shorter of the two, the one nearest its pitch, in the singer's octave.
std::vector<Correction> corrections(const TakeAnalysis& take, const Melody& melody, TuneReport& report) {
  std::vector<Correction> out;
  for (const SungNote& note : take.notes) {
    if (!note.steady) continue;
    const double a = note.start - take.shift, b = note.end - take.shift;
    double best = 0, bestDistance = 1e9;
    int bestMidi = -1;
    for (const MelodyNote& m : melody.notes) {
      const double overlap = std::min(b, m.end()) - std::max(a, m.start);
      if (overlap < 0.5 * std::min(b - a, m.length)) continue;
      const double base = melody.cents(m);
      const double octaves = std::round((note.cents - base) / 1200);
      const double target = base + 1200 * octaves;
      if (std::abs(target - note.cents) < bestDistance) {
        bestDistance = std::abs(target - note.cents);
        best = target - note.cents;
        bestMidi = m.midi + 12 * static_cast<int>(octaves);
      }
    }
    if (bestMidi < 0) continue;
    report.notes.push_back({note.start, note.end, note.cents, bestMidi, best});
    if (std::abs(best) >= kInTuneCents) out.push_back({note.start, note.end, best});
  }
  return out;
}

ShiftCurve curveOf(const std::vector<Correction>& notes, std::size_t frames) {
  const std::size_t blocks = (frames + kShiftBlock - 1) / kShiftBlock;
  ShiftCurve curve{std::vector<double>(blocks, 0.0), std::vector<double>(blocks, 0.0)};
  if (notes.empty()) return curve;
  // Stretches moved as one: [start, end) of notes less than kLegatoGap apart.
  struct Stretch {
    std::size_t first, last;
  };
  std::vector<Stretch> stretches{{0, 0}};
  for (std::size_t i = 1; i < notes.size(); ++i) {
    if (notes[i].start - notes[i - 1].end < kLegatoGap) stretches.back().last = i;
    else stretches.push_back({i, i});
  }
  for (std::size_t b = 0; b < blocks; ++b) {
    const double t = (static_cast<double>(b * kShiftBlock) + kShiftBlock / 2.0) / 44100;
    double wet = 0, cents = 0, distance = 1e9;
    for (const Stretch& s : stretches) {
      const double a = notes[s.first].start - kFade, e = notes[s.last].end + kFade;
      const double d = t < a ? a - t : t > e ? t - e : 0;
      if (d >= distance) continue;
      distance = d;
      wet = std::clamp(1 - d / kFade, 0.0, 1.0);
      // Its own note's pitch, or a glide across the change between two of its notes.
      cents = notes[s.first].cents;
      for (std::size_t i = s.first; i <= s.last; ++i) {
        if (t >= notes[i].start) cents = notes[i].cents;
        if (i == s.last) break;
        const double mid = (notes[i].end + notes[i + 1].start) / 2;
        const double half = std::max((notes[i + 1].start - notes[i].end) / 2, kGlide / 2);
        if (t >= mid - half && t <= mid + half) {
          const double f = (t - (mid - half)) / (2 * half);
          cents = notes[i].cents + f * (notes[i + 1].cents - notes[i].cents);
          break;
        }
        if (t < mid - half) break;
      }
    }
    curve.wet[b] = wet;
    curve.cents[b] = cents;
  }
  return curve;
}

// The take moved `by` samples earlier (later when negative), as long as it was: what it leaves at
// one end is silence, what goes at the other is only the room's noise, faded.
std::vector<float> moved(std::vector<float> voice, std::ptrdiff_t by) {
  const auto n = static_cast<std::ptrdiff_t>(voice.size());
  if (by == 0 || std::abs(by) >= n) return voice;
  std::vector<float> out(voice.size(), 0.0f);
  if (by > 0) std::copy(voice.begin() + by, voice.end(), out.begin());
  else std::copy(voice.begin(), voice.end() + by, out.begin() - by);
  const auto fade = std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(kEdgeFade), n - std::abs(by));
  const std::ptrdiff_t head = by > 0 ? 0 : -by, tail = by > 0 ? n - by : n;
  for (std::ptrdiff_t i = 0; i < fade; ++i) {
    const float g = static_cast<float>(i) / static_cast<float>(fade);
    out[static_cast<std::size_t>(head + i)] *= g;
    out[static_cast<std::size_t>(tail - 1 - i)] *= g;
  }
  return out;
}

}  // namespace

SoundPtr tuneToMelody(const SoundPtr& take, const Melody& melody, TuneReport* report, unsigned threads) {
  TuneReport local;
  TuneReport& r = report ? *report : local;
  r = TuneReport{};
  auto asRecorded = [&](const char* why) {
    r.why = why;
    return take;
  };
  if (!take || take->channels() != 1) return asRecorded("not a mono take");
  const std::span<const float> x = take->samples();
  if (take->lengthMs() > kMaxTakeSeconds * 1000) return asRecorded("too long");
  if (!std::all_of(x.begin(), x.end(), [](float s) { return std::isfinite(s) && std::abs(s) <= 16; })) {
    return asRecorded("samples out of range");
  }
  const TakeAnalysis analysis = analyseTake(x, trackPitch(x), melody);
  r.onset = analysis.onset;
  if (!analysis.sung) return asRecorded(analysis.why.c_str());

  const auto notes = corrections(analysis, melody, r);
  const auto by = static_cast<std::ptrdiff_t>(std::lround(analysis.shift * 44100));
  if (notes.empty() && std::abs(analysis.shift) < kOnBeatSeconds) return asRecorded("in tune and on the beat");
  std::vector<float> voice(x.begin(), x.end());
  if (!notes.empty()) {
    auto shifted = shiftPitch(x, curveOf(notes, x.size()), threads ? threads : usableCores());
    if (!shifted) return asRecorded("the pitch could not be moved");
    voice = std::move(*shifted);
  }
  if (std::abs(analysis.shift) >= kOnBeatSeconds) {
    voice = moved(std::move(voice), by);
    r.shift = static_cast<double>(by) / 44100;
  }
  r.changed = true;
  return Sound::fromSamples(std::move(voice));
}

std::vector<SoundPtr> tuneTakes(const std::vector<SoundPtr>& takes, const Melody& melody,
                                std::vector<TuneReport>* reports) {
  std::vector<SoundPtr> out(takes.size());
  std::vector<TuneReport> done(takes.size());
  const auto count = static_cast<unsigned>(std::count_if(takes.begin(), takes.end(), [](const SoundPtr& t) { return t; }));
  if (reports) *reports = done;
  if (count == 0) return out;
  const unsigned share = std::max(1u, usableCores() / count);
  auto tune = [&](std::size_t i) {
    try {
      out[i] = tuneToMelody(takes[i], melody, &done[i], share);
    } catch (const std::exception& e) {
      out[i] = takes[i];
      done[i] = TuneReport{};
      done[i].why = e.what();
    }
  };
  std::vector<std::future<void>> others;
  std::size_t mine = takes.size();
  for (std::size_t i = 0; i < takes.size(); ++i) {
    if (!takes[i]) continue;
    if (mine == takes.size()) mine = i;
    else {
      try {
        others.push_back(std::async(std::launch::async, tune, i));
      } catch (const std::system_error&) {
        tune(i);  // no thread to be had: here, then
      }
    }
  }
  tune(mine);
  for (auto& f : others) f.get();
  if (reports) *reports = std::move(done);
  return out;
}

std::string describe(const TuneReport& report) {
  if (!report.changed) return "as recorded (" + report.why + ")";
  char line[160];
  double least = 0, most = 0;
  std::size_t moved = 0;
  for (const auto& n : report.notes) {
    if (std::abs(n.correction) < kInTuneCents) continue;
    least = moved ? std::min(least, n.correction) : n.correction;
    most = moved ? std::max(most, n.correction) : n.correction;
    ++moved;
  }
  std::snprintf(line, sizeof line, "%.0f ms %s, %zu of %zu notes moved by %+.0f to %+.0f cents",
                std::abs(report.shift) * 1000, report.shift >= 0 ? "earlier" : "later", moved, report.notes.size(), least,
                most);
  return line;
}

}  // namespace rt::voice
