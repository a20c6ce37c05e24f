/*
 * Checks how MP3 files and raw voice bytes become an rt::Sound, and how playing one ends. Test
 * tones are made on the spot by the ffmpeg program, then decoded and measured by length, frequency
 * and level. Bad input is built by cutting, patching or wrongly tagging good files, and must give
 * a null sound with a reason. The channel tests start a sound on an rt::Loop and watch for
 * soundComplete, which comes through the loop and not from within play(). The audio output is
 * shared by the process, so those tests reset it when they are done.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "MediaTestSupport.hpp"
#include "runtime/core/Files.hpp"
#include "runtime/core/Log.hpp"
#include "runtime/media/AudioOutput.hpp"

using namespace mediatest;

namespace {

// Goes through a file in `dir`, since ffmpeg writes there; -y lets a loop use the same name again.
// A failure of ffmpeg is recorded but does not stop the caller, and a file that cannot be read
// gives an empty vector.
std::vector<std::uint8_t> makeMp3(const TempDir& dir, const std::string& name, int channels, int rate, double seconds,
                                  const std::string& bitrate = "128k") {
  fs::path out = dir / name;
  // Left 440 Hz, right (if any) 880 Hz, so resampling and channel order both show.
  std::string src = channels == 2 ? "-f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(rate) +
                                        " -f lavfi -i sine=frequency=880:sample_rate=" + std::to_string(rate) +
                                        " -filter_complex amerge=inputs=2"
                                  : "-f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(rate);
  auto ok = run("ffmpeg -v error -y " + src + " -t " + std::to_string(seconds) + " -c:a libmp3lame -b:a " + bitrate + " " + quote(out));
  EXPECT_TRUE(ok) << "ffmpeg could not make " << name;
  return rt::files::readFile(out).value_or(std::vector<std::uint8_t>{});
}

// Rising zero crossings per second of one channel: the tone's frequency.
double frequency(const rt::Sound& s, int channel) {
  // Counts steps from below zero to zero or above, which a sine makes once a cycle, so the count
  // over the length in seconds is the frequency. Needs a sound of some length, as it divides by
  // it.
  int crossings = 0;
  for (std::size_t i = 1; i < s.frames(); ++i) {
    float a = channel ? s.right(i - 1) : s.left(i - 1), b = channel ? s.right(i) : s.left(i);
    if (a < 0 && b >= 0) ++crossings;
  }
  return crossings / (s.lengthMs() / 1000);
}

// Resets the output even when an ASSERT leaves the test early. The tests declare it after their
// loop, so it goes before the loop does.
struct HeadlessOutput {
  HeadlessOutput() { rt::audio::useHeadlessOutput(); }
  ~HeadlessOutput() { rt::audio::resetOutput(); }
};

}  // namespace

TEST(Sound, Mp3DecodesAt44100KeepingItsChannels) {
  TempDir dir;
  struct Case {
    int channels, rate;
    const char* bitrate;
  };
  // 8 and 11.025 kHz: MPEG 2.5, whose 72 ms frames once made a whole file look cut off.
  for (Case c : {Case{2, 48000, "128k"}, Case{1, 22050, "64k"}, Case{2, 44100, "128k"}, Case{1, 8000, "16k"}, Case{1, 11025, "24k"}}) {
    SCOPED_TRACE(std::to_string(c.channels) + " channel(s) at " + std::to_string(c.rate));
    auto bytes = makeMp3(dir, "tone.mp3", c.channels, c.rate, 1.0, c.bitrate);
    std::string error;
    auto sound = rt::Sound::fromMp3(bytes, &error);
    ASSERT_TRUE(sound) << error;
    EXPECT_EQ(sound->channels(), c.channels);
    // Length and pitch together prove the resampling. Samples at 22050 Hz passed on unchanged as
    // 44100 Hz would last 500 ms and sound at 880 Hz.
    EXPECT_NEAR(sound->lengthMs(), 1000, 30);
    EXPECT_NEAR(frequency(*sound, 0), 440, 5);
    if (c.channels == 2) {
      // With the channels swapped, 880 Hz would turn up on the left and 440 Hz here.
      EXPECT_NEAR(frequency(*sound, 1), 880, 5);
    }
  }
}

// Pieces played back to back join only if each decodes to exactly the samples encoded: the
// encoder's delay (silence before the first sample) and its padding after the last are taken off,
// as the file's LAME header counts them.
TEST(Sound, Mp3DecodesToExactlyTheSamplesEncodedWithoutTheEncodersDelayOrPadding) {
  TempDir dir;
  // A second, and the lengths of a song's line and of its closing: none a whole number of MP3 frames.
  for (std::size_t frames : {std::size_t{44100}, std::size_t{163170}, std::size_t{240345}}) {
    SCOPED_TRACE(std::to_string(frames) + " frames");
    // Two floats to a frame, left then right. The sides differ in pitch and phase, so a mix-up of
    // channels would show in the comparison below.
    std::vector<float> src(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
      double t = static_cast<double>(i) / 44100;
      src[2 * i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * t));
      src[2 * i + 1] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 660 * t + 1));
    }
    writeWav(dir / "tone.wav", src, 2, 44100, 16);
    ASSERT_TRUE(run("ffmpeg -v error -y -i " + quote(dir / "tone.wav") + " -c:a libmp3lame -b:a 128k " + quote(dir / "tone.mp3")));
    auto sound = rt::Sound::fromMp3(rt::files::readFile(dir / "tone.mp3").value());
    ASSERT_TRUE(sound);
    // Exact on purpose: a single frame of delay or padding left in would be heard as a gap where
    // two pieces join.
    EXPECT_EQ(sound->frames(), frames);
    // The first and last 5 ms sound as the tone does: no silence of the encoder's in their place.
    auto rms = [&](std::size_t from) {
      // 220 samples are 5 ms, or about 2.2 cycles at 440 Hz. As that is not a whole number of
      // cycles, the level only comes near the sine's 0.5 / sqrt(2), about 0.354, hence the
      // tolerance of 0.06. Silence would give 0.
      double sum = 0;
      for (std::size_t i = from; i < from + 220; ++i) sum += sound->left(i) * sound->left(i);
      return std::sqrt(sum / 220);
    };
    EXPECT_NEAR(rms(0), 0.5 / std::sqrt(2.0), 0.06);
    EXPECT_NEAR(rms(sound->frames() - 220), 0.5 / std::sqrt(2.0), 0.06);
    // In step with what was encoded, sample for sample.
    double err = 0;
    // Takes the worst difference on the left channel. One sample of shift would give at most about
    // 0.031, but two give about 0.063 and break the bound, so the start has to be in place almost
    // to the sample.
    for (std::size_t i = 0; i < frames; ++i) err = std::max(err, std::abs(double(sound->left(i)) - src[2 * i]));
    EXPECT_LT(err, 0.05);
  }
}

TEST(Sound, DamagedOrForeignAssetsAreRefusedWithAReason) {
  TempDir dir;
  auto mp3 = makeMp3(dir, "tone.mp3", 2, 44100, 2.0);
  // Stops here if ffmpeg made nothing, since the cases below cut and patch these bytes.
  ASSERT_GT(mp3.size(), 1000u);
  std::vector<std::uint8_t> half(mp3.begin(), mp3.begin() + static_cast<std::ptrdiff_t>(mp3.size() / 2));
  writeWav(dir / "tone.wav", std::vector<float>(44100, 0.25f), 1, 44100, 16);
  auto wav = rt::files::readFile(dir / "tone.wav").value();
  // The same bytes on each run. The remainder is at most 250, so 0xFF, with which an MPEG frame
  // header starts, never occurs.
  std::vector<std::uint8_t> noise(5000);
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 7919 % 251);
  // Small on disk, too long to hold: refused while decoding, before it fills memory.
  auto endless = makeMp3(dir, "long.mp3", 1, 8000, rt::Sound::kMaxSeconds + 5, "8k");
  // One frame header in the middle says mono: the resampler, opened for two planes, once read a
  // missing one.
  auto turnsMono = mp3;
  // Looks from the middle for 0xFF followed by 0xFA or 0xFB, the start of an MPEG-1 Layer III
  // header with or without a checksum. The bound i + 4 keeps the byte patched at i + 3 inside the
  // data. Only the first match is changed, so the frames before and after it still say stereo.
  for (std::size_t i = turnsMono.size() / 2; i + 4 < turnsMono.size(); ++i) {
    if (turnsMono[i] == 0xFF && (turnsMono[i + 1] & 0xFE) == 0xFA) {
      turnsMono[i + 3] |= 0xC0;  // channel mode 3: one channel
      break;
    }
  }

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* reason;
  };
  // Each reason is a part of the message that tells this refusal from the others, so a file turned
  // down for the wrong cause fails as well.
  for (const Case& c : {Case{"empty", {}, "no MP3 data"}, Case{"truncated", half, "truncated"}, Case{"a WAV file", wav, "not MP3"},
                        Case{"noise", noise, "not a sound file"}, Case{"longer than any video", endless, "longer than 200 s"},
                        Case{"turning mono midway", turnsMono, "change midway"}}) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so the line looked for comes from this refusal.
    rt::LogCapture log;
    std::string error;
    EXPECT_EQ(rt::Sound::fromMp3(c.bytes, &error), nullptr);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_TRUE(log.contains("Sound refused")) << "the refusal is logged";
  }
}

namespace {
using Bytes = std::vector<std::uint8_t>;

// Highest byte first: 9 is written as 00 00 00 09. The counter is signed because the loop ends by
// passing below zero.
void putBe32(Bytes& b, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// An ID3v2.3 tag that claims `claimed` bytes of frames and holds one text frame of its own.
Bytes id3Tag(std::uint32_t claimed, std::uint16_t frameFlags, std::uint32_t declaredLength) {
  Bytes frame = {'T', 'I', 'T', '2'};
  // The frame's size covers the four bytes of declaredLength and the five of "Songs". With the ten
  // bytes of its header the frame is 19 bytes long.
  putBe32(frame, 9);
  frame.push_back(static_cast<std::uint8_t>(frameFlags >> 8));
  frame.push_back(static_cast<std::uint8_t>(frameFlags));
  putBe32(frame, declaredLength);
  for (char c : std::string("Songs")) frame.push_back(static_cast<std::uint8_t>(c));
  // Zero asks for an honest tag: 19 bytes of frame and 20 of padding make a claim of 39.
  if (claimed == 0) claimed = static_cast<std::uint32_t>(frame.size()) + 20;  // with some padding
  Bytes tag = {'I', 'D', '3', 3, 0, 0};
  // ID3 keeps the tag size in four bytes of seven bits each, the top bit clear. 500000 becomes 00
  // 1E 42 20, and no claim of 2^28 or more fits.
  for (int shift : {21, 14, 7, 0}) tag.push_back(static_cast<std::uint8_t>((claimed >> shift) & 0x7F));
  tag.insert(tag.end(), frame.begin(), frame.end());
  // Adds at most 20 zero bytes, whatever the claim. An honest tag ends at 10 + 39 = 49 bytes, as
  // it says; one claiming 500000 also stops at 49, so its claim runs past the data.
  tag.resize(std::min<std::size_t>(10 + claimed, tag.size() + 20), 0);
  return tag;
}

// A footer alone, with no items: 12 bytes of name and version and five 32-bit words, low byte
// first, 32 bytes in all. A claim of 32 is therefore honest, as the size counts the footer itself.
Bytes apeTag(std::uint32_t claimed) {
  Bytes footer = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X', 0xD0, 0x07, 0, 0};
  for (std::uint32_t v : {claimed, 0u, 0u, 0u, 0u}) {
    for (int i = 0; i < 4; ++i) footer.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  return footer;
}

Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
}  // namespace

// The tags' sizes are judged against the file and a bound of ours before FFmpeg reads a byte:
// its tag readers allocate what a tag says it holds.
TEST(Sound, TagsThatClaimMoreThanTheFileHoldsAreRefusedBeforeDecoding) {
  TempDir dir;
  auto mp3 = makeMp3(dir, "tone.mp3", 1, 44100, 1.0);
  ASSERT_FALSE(mp3.empty());
  // In decimal 1593835520, the number the message for the compressed frame must quote.
  const std::uint32_t huge = 0x5F000000;  // 1.59 GB
  auto seed = rt::files::readFile(fs::path(QUILLABY_SOURCE_DIR) / "tests/fuzz/corpus/mp3/id3-frame-asks-1.59GB.mp3");
  // Pins the length of the corpus file, so that a missing or altered one stops the test here and
  // does not pass as some other kind of damage.
  ASSERT_TRUE(seed && seed->size() == 107);

  struct Case {
    const char* name;
    Bytes bytes;
    const char* reason;  // null: decodes
  };
  // The tag beyond the bound is followed by five million real bytes. Its claim therefore fits in
  // the file, and only the upper limit can refuse it. The last row ends just where its tag does,
  // leaving nothing to decode.
  for (const Case& c : {Case{"a plain tag and an APE footer", joined({id3Tag(0, 0, 0), mp3, apeTag(32)}), nullptr},
                        Case{"the fuzz finding", *seed, "damaged ID3 tag"},
                        Case{"a tag past the end", joined({id3Tag(500000, 0, 0)}), "damaged ID3 tag"},
                        Case{"a tag beyond the bound", joined({id3Tag(5000000, 0, 0), Bytes(5000000), mp3}), "more than"},
                        Case{"a compressed frame of 1.59 GB", joined({id3Tag(0, 0x0009, huge), mp3}), "unpacks to 1593835520"},
                        Case{"an APE tag past the start", joined({mp3, apeTag(huge)}), "damaged APE tag"},
                        Case{"tags and no sound", joined({id3Tag(0, 0, 0)}), "holds no sound"}}) {
    SCOPED_TRACE(c.name);
    std::string error;
    auto sound = rt::Sound::fromMp3(c.bytes, &error);
    if (!c.reason) {
      ASSERT_TRUE(sound) << error;
      // The length stays that of the tone alone, so neither tag was taken for sound.
      EXPECT_NEAR(sound->lengthMs(), 1000, 30);
      continue;
    }
    EXPECT_EQ(sound, nullptr);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

TEST(Sound, VoiceBytesAreBigEndianFloatsInWholeSamples) {
  // The bytes of two floats, highest first: 3F000000 is 0.5 and BF800000 is -1.
  std::vector<std::uint8_t> voice{0x3F, 0x00, 0x00, 0x00, 0xBF, 0x80, 0x00, 0x00};
  auto s = rt::Sound::fromVoiceBytes(voice);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->channels(), 1);
  ASSERT_EQ(s->frames(), 2u);
  EXPECT_EQ(s->left(0), 0.5f);
  EXPECT_EQ(s->right(1), -1.0f) << "a mono sound sounds the same on both sides";
  // No bytes at all are a valid, empty sound and not an error.
  EXPECT_TRUE(rt::Sound::fromVoiceBytes({}));

  rt::LogCapture log;
  std::string error;
  // A ninth byte leaves a part of a sample, and the whole input is refused rather than cut to two
  // samples.
  voice.push_back(0x00);
  EXPECT_EQ(rt::Sound::fromVoiceBytes(voice, &error), nullptr);
  EXPECT_NE(error.find("9 bytes"), std::string::npos);
  EXPECT_TRUE(log.contains("Sound refused"));
}

TEST(SoundChannel, HeadlessChannelsEndAtStartPlusLength) {
  rt::Loop loop;
  HeadlessOutput out;
  ASSERT_EQ(rt::audio::output()->name(), "headless");
  auto sound = rt::Sound::fromSamples(std::vector<float>(44100, 0.1f));  // 1000 ms

  std::vector<double> ends;
  // Moves the clock off zero first, so an end measured from the start of the loop and not from
  // play() would show: 250 + 1000 = 1250.
  loop.advance(250);
  auto kept = sound->play();
  kept->on("soundComplete", [&](rt::Event&) { ends.push_back(loop.now()); });
  // Nobody keeps this handle; it still plays to its end.
  sound->play(0.5)->on("soundComplete", [&](rt::Event&) { ends.push_back(-loop.now()); });
  // Would add a 0 to the list if its end were reported, so the exact comparison below catches it.
  auto stopped = sound->play();
  stopped->on("soundComplete", [&](rt::Event&) { ends.push_back(0); });
  EXPECT_TRUE(stopped->isPlaying());
  loop.advance(500);
  stopped->stop();
  EXPECT_FALSE(stopped->isPlaying());

  // 250 + 500 + 499 = 1249 ms, one short of the end. The next millisecond brings both ends, in the
  // order the sounds were started; the minus sign marks the one whose handle was dropped.
  loop.advance(499);
  EXPECT_TRUE(ends.empty());
  EXPECT_TRUE(kept->isPlaying());
  loop.advance(1);
  EXPECT_EQ(ends, (std::vector<double>{1250, -1250}));
  EXPECT_FALSE(kept->isPlaying());
  loop.advance(5000);
  EXPECT_EQ(ends.size(), 2u) << "a stopped channel ends silently";
}

TEST(SoundChannel, EmptySoundCompletesOnTheLoopAfterPlayReturns) {
  rt::Loop loop;
  HeadlessOutput out;
  auto empty = rt::Sound::fromSamples({});
  int completions = 0;
  // The end must not be reported inside play(): the listener is added only afterwards and would
  // miss it.
  auto ch = empty->play();
  ch->on("soundComplete", [&](rt::Event&) { ++completions; });
  EXPECT_EQ(completions, 0);
  // Runs what is queued without moving the clock, which is why the time is still 0 below.
  loop.runPending();
  EXPECT_EQ(completions, 1);
  EXPECT_DOUBLE_EQ(loop.now(), 0);

  auto stoppedFirst = empty->play();
  stoppedFirst->on("soundComplete", [&](rt::Event&) { ++completions; });
  // The end is already queued at this point, and stop() must still keep it from being reported.
  stoppedFirst->stop();
  loop.runPending();
  EXPECT_EQ(completions, 1);
}

TEST(SoundChannel, SdlOutputPlaysToTheEndOrFallsBackToSilence) {
  struct Case {
    const char* driver;
    const char* expected;
  };
  for (Case c : {Case{"dummy", "sdl"}, Case{"no-such-driver", "silent"}}) {
    SCOPED_TRACE(c.driver);
    ::setenv("SDL_AUDIODRIVER", c.driver, 1);
    // A real clock, since SDL plays at its own pace. The driver's name is set before
    // useSdlOutput(), because SDL reads it when its audio starts.
    rt::Loop loop(rt::Loop::ClockKind::Real);
    rt::LogCapture log;
    auto out = rt::audio::useSdlOutput();
    EXPECT_EQ(out->name(), c.expected);
    // The warning must appear with the silent fallback and must not appear when a device opens.
    EXPECT_EQ(log.contains("No audio device"), std::string(c.expected) == "silent");

    // 44100 / 5 = 8820 samples, or 200 ms. The silent output has to take that time as well, so
    // that code waiting for the end behaves the same without a device.
    auto sound = rt::Sound::fromSamples(std::vector<float>(44100 / 5, 0.1f));  // 200 ms
    bool done = false, stoppedDone = false;
    double started = loop.now();
    auto ch = sound->play();
    ch->on("soundComplete", [&](rt::Event&) { done = true; });
    auto stopped = sound->play();
    stopped->on("soundComplete", [&](rt::Event&) { stoppedDone = true; });
    stopped->stop();
    EXPECT_TRUE(loop.runUntil([&] { return done; }, 5000));
    EXPECT_GE(loop.now() - started, 150) << "the end comes after the samples have played";
    // The condition is never true, so this just lets 300 ms pass, longer than the sound, in which
    // a wrongly reported end of the stopped channel would arrive.
    loop.runUntil([] { return false; }, 300);
    EXPECT_FALSE(stoppedDone);
    rt::audio::resetOutput();
  }
  ::unsetenv("SDL_AUDIODRIVER");
}
