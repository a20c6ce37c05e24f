#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>

#include "VideoKit.hpp"
#include "app/data/ScreenName.hpp"
#include "app/manager/ScreenManager.hpp"
#include "runtime/media/VideoEncoder.hpp"
#include "tests/unit/runtime/media/SungTake.hpp"

namespace {
using namespace videokit;

// The family filmed as it stands (the desktop films frame by frame), its video kept as `name`.
fs::path film(hosts::HeadlessHost& host, const std::string& name) {
  Application::instance().screen().showScreen(ScreenName::FINAL_SCREEN);
  auto& encoder = host.services().encoder;
  for (int i = 0; i < 200 && !encoder.isRecording(); ++i) host.advance(50);
  EXPECT_TRUE(encoder.isRecording());
  while (encoder.isRecording()) host.advance(50);
  host.loop().runUntil([] { return Application::instance().screen().curScreen()->screenClass() == ScreenName::VIDEO_MENU_SCREEN; },
                       60000);
  const fs::path kept = rt::files::resolve(name);
  fs::copy_file(rt::files::resolve("videos/video.mp4"), kept, fs::copy_options::overwrite_existing);
  return kept;
}

// The band a voice's low harmonics sound in, 300 to 1500 Hz, where the backing's kick and hats,
// which AAC renders a little differently under a voice, leave little (two RBJ biquads).
std::vector<float> voiceBand(const std::vector<float>& x) {
  auto biquad = [](std::vector<float> in, double hz, bool highPass) {
    const double w = 2 * std::numbers::pi * hz / 44100, alpha = std::sin(w) / std::sqrt(2.0), c = std::cos(w);
    const double b0 = highPass ? (1 + c) / 2 : (1 - c) / 2, b1 = highPass ? -(1 + c) : 1 - c, a0 = 1 + alpha;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (float& v : in) {
      const double y = (b0 * v + b1 * x1 + b0 * x2 + 2 * c * y1 - (1 - alpha) * y2) / a0;
      x2 = x1;
      x1 = v;
      y2 = y1;
      y1 = y;
      v = static_cast<float>(y);
    }
    return in;
  };
  return biquad(biquad(x, 300, true), 1500, false);
}

ByteBufferPtr sung(double cents, double lateS, bool legato) {
  return std::make_shared<const ByteBuffer>(sungtake::asVoiceBytes(sungtake::sungTake(cents, lateS, legato)));
}

// A family whose five answers are sung off pitch and late, finger 1's 80 cents flat and 150 ms late,
// filmed: on the file, finger 1's answer (the video less the same video with every take silent,
// which leaves the voice alone) is within 15 cents of each note of the melody and starts on the
// answer's first beat, 7.4 s in; and the whole video is as loud as the song's pieces make it and
// never clips.
TEST(TunedVoice, AnOutOfTuneLateTakeIsInTuneAndOnTheBeatInTheFilmedVideo) {
  hosts::HeadlessHost host;
  host.advance(1600);
  const std::vector<FingerSpec> fingers{{"", 480, 640, 0xFF00FF00, 1, sung(-80, 0.15, false)},
                                    {"", 640, 480, 0xFFFF00FF, 2, sung(60, 0.08, true)},
                                    {"", 360, 360, 0xFF00FFFF, 3, sung(-150, 0, false)},
                                    {"", 240, 640, 0xFFFF0000, 4, sung(200, 0.15, true)},
                                    {"", 640, 220, 0xFF0000FF, 5, sung(-30, 0.08, false)}};
  setFamily(fingers, 1, 2);
  ASSERT_TRUE(Application::instance().draft().isVoiceTuned());
  const fs::path tuned = film(host, "tuned.mp4");
  std::vector<FingerSpec> silent = fingers;
  for (auto& f : silent) f.voice = std::make_shared<const ByteBuffer>(f.voice->size(), std::uint8_t{0});
  setFamily(silent, 1, 2);
  const fs::path backing = film(host, "backing.mp4");

  const double seconds = std::stod(probe(tuned)["format.duration"]);
  const double loudness = lufs(tuned, 0, seconds);
  const float peak = peakSample(tuned);
  std::printf("the whole video: %.2f LUFS, peak %.4f\n", loudness, peak);
  EXPECT_NEAR(loudness, -16.5, 1) << "the whole video's loudness";
  EXPECT_LE(peak, 1.0f) << "nothing clips";

  auto withVoice = monoSound(tuned), without = monoSound(backing);
  ASSERT_EQ(withVoice.size(), without.size());
  const double answerS = 7.4;
  std::vector<float> voice(withVoice.size());
  for (std::size_t i = 0; i < voice.size(); ++i) voice[i] = withVoice[i] - without[i];
  auto off = sungtake::centsOff(voice, answerS);
  std::printf("finger 1's answer in the video, cents from each note:");
  for (std::size_t n = 0; n < off.size(); ++n) {
    std::printf(" %+.1f", off[n]);
    EXPECT_LE(std::abs(off[n]), 15) << "note " << n + 1;
  }
  const auto from = static_cast<std::size_t>((answerS - 0.2) * 44100), to = static_cast<std::size_t>((answerS + 1) * 44100);
  const auto band = voiceBand(voice);
  const double onset = answerS - 0.2 + sungtake::onsetS(std::span(band).subspan(from, to - from));
  std::printf("; onset %+.1f ms from the beat\n", (onset - answerS) * 1000);
  EXPECT_NEAR(onset, answerS, 0.02) << "the voice starts on the answer's first beat";
}

}  // namespace
