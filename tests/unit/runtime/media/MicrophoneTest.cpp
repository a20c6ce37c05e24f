/*
 * Feeds a microphone from WAV files, or from SDL's capture device, and checks the samples, events
 * and refusals that come out. The back-end and the audio output are shared by the whole process,
 * so each test sets them up and puts them back. With a fixture the rt::Loop runs on its own clock:
 * advance() makes blocks fall due, and listeners collect them. SDL captures in real time, so those
 * blocks use a real clock and wait with runUntil().
 */
#include <gtest/gtest.h>

#include "MediaTestSupport.hpp"
#include "runtime/core/EmulatedDevice.hpp"
#include "runtime/core/Log.hpp"
#include "runtime/media/AudioOutput.hpp"
#include "runtime/media/Microphone.hpp"

using namespace mediatest;

namespace {
// An emulated device whose microphone plays the given fixture.
struct FixtureDevice {
  // The file is not checked here, so a missing or unusable one shows only when a microphone is
  // asked for. Declare this after the rt::Loop: it is then destroyed first, while the loop still
  // exists.
  explicit FixtureDevice(const fs::path& wav) {
    auto device = std::make_shared<rt::EmulatedDevice>();
    device->microphoneFixture = wav.string();
    rt::mic::setBackend(std::make_shared<rt::mic::FixtureMicrophone>(device));
    rt::audio::useHeadlessOutput();
  }
  // Runs even when an ASSERT leaves the test early, so no fixture leaks into the next test. The
  // desktop test starts by expecting no back-end at all.
  ~FixtureDevice() {
    rt::audio::resetOutput();
    rt::mic::setBackend(nullptr);
  }
};

// A sawtooth from -0.75 up to just under 0.75, repeating every 2000 samples: index 0 gives -0.75,
// 800 gives -0.15 and 1000 gives 0. The index becomes an int before 1000 is taken off, since an
// unsigned subtraction would wrap.
std::vector<float> ramp(std::size_t n) {
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = 0.75f * static_cast<float>(static_cast<int>(i % 2000) - 1000) / 1000.0f;
  return s;
}
}  // namespace

TEST(Microphone, FixtureBlocksAddUpToTheFixture) {
  TempDir dir;
  // 10000 samples make four blocks of 2048 and a last one of 1808, so the short end is tested too.
  auto samples = ramp(10000);
  for (int bits : {16, 32}) {
    SCOPED_TRACE(std::to_string(bits) + "-bit fixture");
    writeWav(dir / "voice.wav", samples, 1, 44100, bits);
    rt::Loop loop;
    FixtureDevice dev(dir / "voice.wav");
    ASSERT_TRUE(rt::Microphone::isSupported());
    auto mic = rt::Microphone::getMicrophone();
    ASSERT_TRUE(mic);
    EXPECT_EQ(mic->rate(), 44);

    std::vector<std::size_t> blocks;
    std::vector<float> heard;
    rt::Listeners ls;
    ls.add(*mic, "sampleData", [&](rt::Event& e) {
      const auto& s = rt::SampleEvent::of(e);
      blocks.push_back(s.samples.size());
      heard.insert(heard.end(), s.samples.begin(), s.samples.end());
    });
    // Blocks come in real time: one block of 2048 samples per 2048 / 44.1 ms.
    loop.advance(2048 / 44.1 * 2 + 1);
    // A block lasts about 46.4 ms. The clock stands at about 93.9 ms, past the second block and
    // well before the third at 139.3 ms.
    EXPECT_EQ(blocks, (std::vector<std::size_t>{2048, 2048}));
    loop.advance(2000);
    EXPECT_EQ(blocks, (std::vector<std::size_t>{2048, 2048, 2048, 2048, 1808})) << "nothing once the fixture has run out";
    ASSERT_EQ(heard.size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
      // 32-bit samples must come back exactly; 16-bit ones may be off by two steps of their
      // rounding.
      ASSERT_NEAR(heard[i], samples[i], bits == 16 ? 2.0 / 32768 : 0) << "sample " << i;
    }

    // Listening again plays the fixture from its start; without a listener nothing is delivered.
    ls.clear();
    loop.advance(100);
    heard.clear();
    mic->setGain(100);
    ls.add(*mic, "sampleData", [&](rt::Event& e) {
      const auto& s = rt::SampleEvent::of(e);
      heard.insert(heard.end(), s.samples.begin(), s.samples.end());
    });
    // 50 ms holds one block but not two, so exactly 2048 samples arrive.
    loop.advance(50);
    ASSERT_EQ(heard.size(), 2048u);
    // samples[800] is -0.15 and becomes -0.3. samples[0] is -0.75 and would become -1.5, so it is
    // held at -1.
    EXPECT_NEAR(heard[800], 2 * samples[800], 1e-3) << "gain 100 doubles";
    EXPECT_EQ(heard[0], -1.0f) << "and clips at full scale";
  }
}

TEST(Microphone, SilenceIsReportedAfterItsTimeout) {
  TempDir dir;
  std::vector<float> s(44100 * 3, 0.0f);
  for (std::size_t i = 0; i < 44100; ++i) s[i] = (i % 100 < 50) ? 0.5f : -0.5f;  // 1 s loud, 2 s quiet
  writeWav(dir / "voice.wav", s, 1, 44100, 16);
  rt::Loop loop;
  FixtureDevice dev(dir / "voice.wav");
  auto mic = rt::Microphone::getMicrophone();
  ASSERT_TRUE(mic);
  mic->setSilenceLevel(5, 1000);
  std::vector<std::pair<std::string, double>> activity;
  rt::Listeners ls;
  // Does nothing with the samples, but has to be there: samples are delivered only while somebody
  // listens for them.
  ls.add(*mic, "sampleData", [](rt::Event&) {});
  ls.add(*mic, "activity", [&](rt::Event& e) { activity.emplace_back(e.code, loop.now()); });
  loop.advance(3000);
  ASSERT_EQ(activity.size(), 1u);
  EXPECT_EQ(activity[0].first, "silent");
  // The sound stops at 1000 ms and the timeout is another 1000 ms. The 100 ms of slack leaves room
  // for blocks of some 46 ms.
  EXPECT_NEAR(activity[0].second, 2000, 100);
  EXPECT_TRUE(mic->isSilent());
}

TEST(Microphone, UnusableFixturesGiveNoMicrophone) {
  TempDir dir;
  auto samples = ramp(4410);
  writeWav(dir / "stereo.wav", samples, 2, 44100, 16);
  writeWav(dir / "22k.wav", samples, 1, 22050, 16);
  writeWav(dir / "8bit.wav", samples, 1, 44100, 8);
  // The unnamed stream closes at the end of its statement, so the file is complete before anything
  // reads it.
  std::ofstream(dir / "text.wav") << "not a wave file at all";
  // A chunk claiming 4 GiB once made the reader loop for ever.
  std::ofstream(dir / "huge-chunk.wav", std::ios::binary) << std::string("RIFF\0\0\0\0WAVEjunk\xF7\xFF\xFF\xFF", 20);
  // In huge-chunk.wav the explicit length of 20 keeps the zero bytes that would otherwise end the
  // string. The chunk size reads, low byte first, as 4294967287; with its 8-byte header and the
  // pad byte of an odd size that is 2^32, which is 0 in 32 bits, so such an offset would never
  // move.
  for (const char* name : {"stereo.wav", "22k.wav", "8bit.wav", "text.wav", "missing.wav", "huge-chunk.wav"}) {
    SCOPED_TRACE(name);
    rt::Loop loop;
    FixtureDevice dev(dir / name);
    // Made anew for each file, so a refusal logged for one cannot pass for the next.
    rt::LogCapture log;
    EXPECT_EQ(rt::Microphone::getMicrophone(), nullptr);
    EXPECT_TRUE(log.contains("No microphone")) << "the refusal is logged";
  }
}

TEST(Microphone, PermissionIsGrantedByAStatusEventAfterTheRequest) {
  TempDir dir;
  writeWav(dir / "voice.wav", ramp(100), 1, 44100, 16);
  rt::Loop loop;
  FixtureDevice dev(dir / "voice.wav");
  EXPECT_EQ(rt::Microphone::permissionStatus(), "granted");
  auto mic = rt::Microphone::getMicrophone();
  ASSERT_TRUE(mic);
  EXPECT_EQ(rt::Microphone::getMicrophone(), mic) << "one default microphone";
  std::vector<std::string> answers;
  mic->on("permissionStatus", [&](rt::Event& e) { answers.push_back(e.code); });
  mic->requestPermission();
  EXPECT_TRUE(answers.empty()) << "the answer comes later";
  // The answer is queued on the loop, so it reaches the listener only once the loop runs.
  loop.advance(1);
  EXPECT_EQ(answers, (std::vector<std::string>{"granted"}));
}

TEST(Microphone, DesktopCapturesFromSdlOrHasNone) {
  {
    rt::Loop loop;
    rt::LogCapture log;
    EXPECT_FALSE(rt::Microphone::isSupported()) << "no back-end: a device without a microphone";
    EXPECT_EQ(rt::Microphone::getMicrophone(), nullptr);
    EXPECT_TRUE(log.contains("No microphone: the device has none"));
  }
  rt::mic::setBackend(rt::mic::captureDevice());
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  {
    // A real clock, because the capture device hands over samples at its own pace, which a
    // simulated clock cannot hurry.
    rt::Loop loop(rt::Loop::ClockKind::Real);
    rt::audio::useSdlOutput();
    ASSERT_EQ(rt::audio::output()->name(), "sdl");
    EXPECT_TRUE(rt::Microphone::isSupported());
    auto mic = rt::Microphone::getMicrophone();
    ASSERT_TRUE(mic) << "SDL's dummy driver has a capture device";
    std::size_t heard = 0;
    mic->on("sampleData", [&](rt::Event& e) { heard += rt::SampleEvent::of(e).samples.size(); });
    // 4410 samples are 100 ms at 44.1 kHz; the wait gives up after 5000 ms.
    EXPECT_TRUE(loop.runUntil([&] { return heard >= 4410; }, 5000)) << "samples come while a listener is on";
    // Lets go of the microphone before the audio output is reset.
    mic.reset();
    rt::audio::resetOutput();
  }
  ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  {
    rt::Loop loop(rt::Loop::ClockKind::Real);
    rt::audio::useSdlOutput();
    rt::LogCapture log;
    EXPECT_EQ(rt::Microphone::getMicrophone(), nullptr);
    EXPECT_TRUE(log.contains("No microphone"));
    rt::audio::resetOutput();
  }
  ::unsetenv("SDL_AUDIODRIVER");
  // Leaves the process as the first block found it, for whichever test runs next.
  rt::mic::setBackend(nullptr);
}
