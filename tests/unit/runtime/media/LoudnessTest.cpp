/*
 * Checks the loudness meter and the take leveller on signals made in memory at 44,100 Hz. The
 * first test measures each sound twice, with rt::loudnessLufs and with ffmpeg's ebur128 filter,
 * and compares the two. The second passes takes through rt::levelInto, adds the music back by hand
 * and judges the sum, since target and ceiling apply to the mix and not to the voice alone. Random
 * signals use fixed seeds, so every run measures the same samples. ffmpeg has to be on the path.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "MediaTestSupport.hpp"
#include "runtime/media/Loudness.hpp"

namespace {
using namespace mediatest;

// What ffmpeg's EBU R128 meter says of a sound, written out as a stereo float WAV.
double ffmpegLufs(const rt::Sound& s, const TempDir& dir) {
  fs::path raw = dir / "sound.f32";
  std::vector<float> stereo(2 * s.frames());
  for (std::size_t i = 0; i < s.frames(); ++i) {
    stereo[2 * i] = s.left(i);
    stereo[2 * i + 1] = s.right(i);
  }
  std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(stereo.data()),
                                              static_cast<std::streamsize>(stereo.size() * sizeof(float)));
  // ffmpeg prints its summary on stderr, so 2>&1 comes before >/dev/null: stderr goes down the
  // pipe and stdout is dropped. The other order would discard both. grep -A1 keeps the heading and
  // the "I:" line below it, and tail takes that last line.
  auto out = run("ffmpeg -hide_banner -nostats -f f32le -ar 44100 -ac 2 -i " + quote(raw) +
                 " -af ebur128 -f null - 2>&1 >/dev/null | grep -A1 'Integrated loudness' | tail -1");
  // NaN is near nothing, so a failed command fails the caller's EXPECT_NEAR instead of passing
  // unnoticed.
  if (!out) return std::nan("");
  return std::stod(out->substr(out->find("I:") + 2));
}

std::vector<float> tone(double hz, double amplitude, double seconds, int channels = 1) {
  auto n = static_cast<std::size_t>(seconds * 44100);
  std::vector<float> s(n * static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < n; ++i)
    for (int c = 0; c < channels; ++c)
      s[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
          static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 44100));
  return s;
}

// A voice-like take: a buzz whose level comes and goes like syllables, with spikes (a knock on
// the phone, a plosive) far above the rest.
std::vector<float> syllables(double amplitude, double seconds) {
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0, 0.05);
  auto s = tone(180, 1, seconds);
  for (std::size_t i = 0; i < s.size(); ++i) {
    double t = static_cast<double>(i) / 44100;
    // Half of a 2.5 Hz sine: 0.2 s of buzz, then 0.2 s where only the noise is left.
    double envelope = std::max(0.0, std::sin(2 * std::numbers::pi * 2.5 * t));
    // s[i] is still a sine of amplitude 1 here, so sin(3 * asin(s)) is its third harmonic, 540 Hz,
    // mixed in at 0.3.
    s[i] = static_cast<float>(amplitude * (envelope * (s[i] + 0.3 * std::sin(3 * std::asin(s[i]))) + noise(rng)));
    // The spikes ignore the amplitude: even a take at 0.02 gets single samples at full scale, so
    // its peak says little about its loudness.
    if (i % 30000 == 100) s[i] = static_cast<float>(std::copysign(1.0, s[i]));
  }
  return s;
}

TEST(Loudness, AgreesWithTheEbuMeter) {
  TempDir dir;
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0, 0.1);
  std::vector<float> hiss(2 * 44100 * 3);
  for (auto& v : hiss) v = static_cast<float>(noise(rng));
  struct Case {
    const char* what;
    rt::SoundPtr sound;
  } cases[] = {
      {"a stereo 1 kHz tone", rt::Sound::fromInterleaved(tone(1000, 0.1, 3, 2), 2)},
      {"a mono 100 Hz tone, heard on both sides", rt::Sound::fromSamples(tone(100, 0.5, 3))},
      {"noise", rt::Sound::fromInterleaved(hiss, 2)},
      {"syllables with silences between", rt::Sound::fromSamples(syllables(0.3, 3.7))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NEAR(rt::loudnessLufs(*c.sound), ffmpegLufs(*c.sound, dir), 0.3);
  }
  // Digital silence has no finite level. It is compared with EXPECT_EQ because a difference of two
  // infinities is NaN, which no tolerance accepts.
  EXPECT_EQ(rt::loudnessLufs(*rt::Sound::fromSamples(std::vector<float>(44100, 0.0f))),
            -std::numeric_limits<double>::infinity());
}

// Takes far too loud, far too quiet and spiky, over a music bed that peaks near full scale: each
// comes out as loud as asked together with the music, and the two never pass the ceiling.
TEST(Loudness, ATakeIsLevelledIntoItsMusicAndNeverClips) {
  auto bed = tone(440, 0.08, 3.7, 2);
  // Indexes count interleaved floats, so a hit comes every 11025 frames (a quarter second) and
  // lasts 88 frames, about 2 ms, on both sides.
  for (std::size_t i = 0; i < bed.size(); i += 2 * 11025)
    for (std::size_t k = 0; k < 2 * 88 && i + k < bed.size(); ++k) bed[i + k] = 0.85f;  // a drum
  auto music = rt::Sound::fromInterleaved(bed, 2);
  // The ceiling is 1 dB below full scale: 10^(-1/20) is about 0.891, little above the drum's 0.85.
  const double target = -16, ceiling = std::pow(10.0, -1.0 / 20);
  struct Case {
    const char* what;
    std::vector<float> take;
  } cases[] = {
      {"a shouted take, clipped", [] {
         auto s = syllables(3, 3.7);
         for (auto& v : s) v = std::clamp(v, -1.0f, 1.0f);
         return s;
       }()},
      {"a whisper with knocks", syllables(0.02, 3.7)},
      {"a take longer than its music", syllables(0.3, 5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto take = rt::Sound::fromSamples(c.take);
    auto out = rt::levelInto(*take, *music, target, ceiling);
    ASSERT_EQ(out->frames(), take->frames());
    std::vector<float> both(2 * take->frames());
    float peak = 0;
    for (std::size_t i = 0; i < take->frames(); ++i) {
      // Past its end the music counts as silence, which the 5 s take reaches. Reading only the
      // left side is enough because the bed is the same on both.
      float m = i < music->frames() ? music->left(i) : 0.0f;
      both[2 * i] = both[2 * i + 1] = out->left(i) + m;
      peak = std::max(peak, std::abs(both[2 * i]));
    }
    EXPECT_LE(peak, ceiling + 1e-6);
    EXPECT_NEAR(rt::loudnessLufs(*rt::Sound::fromInterleaved(both, 2)), target, 1);
  }
  EXPECT_EQ(rt::levelInto(*rt::Sound::fromSamples({}), *music, target, ceiling)->frames(), 0u);
}

}  // namespace
