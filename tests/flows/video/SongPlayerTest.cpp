#include <gtest/gtest.h>

#include <functional>

#include "VideoKit.hpp"
#include "tests/unit/runtime/media/SungTake.hpp"
#include "app/data/SoundData.hpp"
#include "runtime/media/AudioMixer.hpp"
#include "runtime/media/VideoEncoder.hpp"
#include "app/song/SoundMixHelper.hpp"
#include "app/song/SoundPlayHelper.hpp"

namespace {
using namespace videokit;

// Both players, through what they share, on the headless host's clock and the family model.
struct Kind {
  const char* name;
  std::function<std::unique_ptr<SongPlayer>(rt::AudioMixer&)> make;
};
const Kind kKinds[] = {{"plain", [](rt::AudioMixer&) { return std::make_unique<SoundPlayHelper>(); }},
                       {"realtime", [](rt::AudioMixer& mixer) { return std::make_unique<SoundMixHelper>(mixer); }}};

// GoogleTest finds this by argument-dependent lookup and prints the name in its messages instead
// of the raw bytes of the struct.
void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }

// The size is in bytes, at 4 to a frame: bytes(4 * 44100) is one second of silence at 44,100 Hz.
ByteBufferPtr bytes(std::size_t n) { return std::make_shared<const ByteBuffer>(n, std::uint8_t{0}); }

class SongPlayers : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override { player = GetParam().make(host.services().mixer); }
  // As the app does when a song has ended: the real-time player's capture of the mixer ends with it.
  void TearDown() override { player->stop(); }

  // Codes and voices of fingers 1 to 5.
  void setFamily(std::array<int, 5> codes, std::array<ByteBufferPtr, 5> voices) {
    for (int n = 1; n <= 5; ++n) family.finger(n) = Finger{nullptr, codes[n - 1], voices[n - 1]};
  }
  // H hand, Z zoom, R repeat, F audio finished.
  void init() {
    player->init(host.services().encoder, [this] { trace += 'H'; }, [this] { trace += 'Z'; },
                 [this] { trace += 'R'; },
                 [this] {
                   trace += 'F';
                   finishedMs = host.loop().now();
                 });
  }
  void build() {
    player->initSoundQueue(family, [this] { ++built; });
  }
  double start() {
    player->start();
    return host.loop().now();
  }
  void advanceUntil(const std::function<bool()>& done, double limitMs = 120000) {
    for (double t = 0; !done() && t < limitMs; t += 50) host.advance(50);
    ASSERT_TRUE(done());
  }
  static double lengthMs(const char* name) { return SoundData::sound(name)->lengthMs(); }

  hosts::HeadlessHost host;
  std::unique_ptr<SongPlayer> player;
  Family family;
  std::string trace;
  // Stays at -1, below any start time, until F arrives.
  double finishedMs = -1;
  int built = 0;
};

// Five line and answer pairs, R as the second pass begins, five more pairs, then H for the closing
// and F at its end: 23 letters.
const std::string kSong = "HZHZHZHZHZ" "R" "HZHZHZHZHZ" "H" "F";

TEST_P(SongPlayers, TheQueueIsTheOpeningFiveLinesWithTheirAnswersAndTheClosing) {
  struct Case {
    std::array<int, 5> codes;
    std::array<ByteBufferPtr, 5> voices;
    std::vector<std::size_t> recorded;
  } cases[] = {
      // 12 and 13 share a line; 0 sings Daddy's; an empty voice and one with a stray tail still count.
      {{1, 13, 12, 0, 17}, {nullptr, bytes(4 * 44100), bytes(0), nullptr, bytes(7)}, {4, 6, 10}},
      {{2, 3, 4, 5, 6}, {bytes(4), bytes(4), bytes(4), bytes(4), bytes(4)}, {2, 4, 6, 8, 10}},
      {{7, 8, 9, 10, 11}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.codes));
    setFamily(c.codes, c.voices);
    init();
    built = 0;
    build();
    EXPECT_EQ(built, 1) << "called once, before initSoundQueue returns";
    ASSERT_EQ(player->queue().size(), 12u);
    EXPECT_EQ(player->recIndexes(), c.recorded);
    EXPECT_EQ(player->queue()[0], SoundData::sound(SoundData::MUSIC_START));
    EXPECT_EQ(player->queue()[11], SoundData::sound(SoundData::MUSIC_END));
    // Finger k has its line at 2k - 1 and its answer at 2k, so finger 3 has 5 and 6.
    for (int k = 1; k <= 5; ++k) {
      int code = c.codes[k - 1] == 0 ? 1 : c.codes[k - 1];
      EXPECT_EQ(player->queue()[2 * k - 1], SoundData::sound(SoundData::SOUND_ARRAY[code - 1])) << "finger " << k;
      const auto& answer = player->queue()[2 * k];
      // Tests for a buffer, not for its size: bytes(0) is a recorded answer of 0 frames, and
      // bytes(7) gives 7 / 4 = 1 frame.
      if (const auto& v = c.voices[k - 1]) {
        EXPECT_EQ(answer->frames(), v->size() / 4) << "finger " << k << ": whole samples of its voice";
      } else {
        EXPECT_EQ(answer, SoundData::sound(SoundData::VOICE_DEFAULT)) << "finger " << k;
      }
    }
    auto first = player->queue();
    build();
    EXPECT_EQ(built, 2);
    // Recorded positions are left out of the comparison; the others must hold the same sounds
    // after a rebuild.
    for (std::size_t i = 0; i < 12; ++i) {
      if (std::find(c.recorded.begin(), c.recorded.end(), i) == c.recorded.end()) {
        EXPECT_EQ(player->queue()[i], first[i]);
      }
    }
  }
  EXPECT_EQ(SoundData::sound(SoundData::COUSIN_MALE), SoundData::sound(SoundData::COUSIN_FEMALE));
}

// The microphone hands a take over in blocks, so a full one runs a little longer or shorter than
// its answer: it is cut or padded with silence to its music's length. Other takes play whole.
TEST_P(SongPlayers, ATakeOfAboutTheAnswersLengthIsFittedToItsMusic) {
  const std::size_t music = SoundData::sound(SoundData::MUSIC_HOW_DO_YOU_DO_JOINED)->frames();
  // 3.7 s at 44,100 Hz. The cases below are offsets from this length.
  ASSERT_EQ(music, 163170u);
  auto take = [](std::size_t frames) {
    auto buffer = std::make_shared<ByteBuffer>();
    // Any value but zero would do: it tells the take from the silence padded after it.
    for (std::size_t i = 0; i < frames; ++i) buffer->insert(buffer->end(), {0x3E, 0x80, 0x00, 0x00});  // 0.25
    return ByteBufferPtr(buffer);
  };
  // A difference of 4096 frames (about 93 ms) is fitted and one of 7000 (about 159 ms) is not, so
  // the limit lies between them.
  struct Case {
    std::size_t frames, played;
  } cases[] = {{music - 4096, music}, {music + 4096, music}, {music, music},
               {music + 7000, music + 7000}, {music - 7000, music - 7000}, {44100, 44100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.frames) + " frames");
    setFamily({1, 2, 3, 4, 5}, {take(c.frames), nullptr, nullptr, nullptr, nullptr});
    init();
    build();
    const rt::SoundPtr& answer = player->queue()[2];
    ASSERT_EQ(answer->frames(), c.played);
    // For the take 4096 frames short, sung is 159074: frame 159073 still sounds, and 159074 to
    // 163169 are silence. A longer take is cut, so nothing is left to check after it.
    std::size_t sung = std::min(c.frames, c.played);
    EXPECT_NE(answer->left(sung - 1), 0.0f) << "the take sounds to its last sample";
    if (sung < c.played) {
      EXPECT_EQ(answer->left(sung), 0.0f) << "and then silence";
      EXPECT_EQ(answer->left(c.played - 1), 0.0f);
    }
  }
}

// A take sung 80 cents flat and 150 ms late is in tune and on the beat where the song plays it, on
// either capture path, while the family has its tuning on; off, it plays as sung. The stored take
// stays as it was recorded either way.
TEST_P(SongPlayers, ARecordedAnswerIsSungInTuneAndOnTheBeatUnlessTheFamilyTurnedItOff) {
  auto recorded = std::make_shared<const ByteBuffer>(sungtake::asVoiceBytes(sungtake::sungTake(-80, 0.15, false)));
  const ByteBuffer asRecorded = *recorded;
  for (bool tuned : {true, false}) {
    SCOPED_TRACE(tuned ? "tuning on" : "tuning off");
    setFamily({1, 2, 3, 4, 5}, {recorded, nullptr, nullptr, nullptr, nullptr});
    family.voiceTuned = tuned;
    init();
    build();
    const rt::SoundPtr& answer = player->queue()[2];
    ASSERT_EQ(answer->channels(), 1);
    std::vector<float> sung(answer->samples().begin(), answer->samples().end());
    EXPECT_NEAR(sungtake::onsetS(sung), tuned ? 0 : 0.15, 0.02);
    for (double off : sungtake::centsOff(sung, tuned ? 0 : 0.15)) EXPECT_NEAR(off, tuned ? 0 : -80, 15);
    EXPECT_EQ(*family.finger(1).voice, asRecorded);
  }
}

TEST_P(SongPlayers, AWholeSongSignalsEveryLineAndAnswerTwiceThenTheClosingOnItsOwnClock) {
  // Voices shorter and longer than the backing music, and one without samples: the song moves on
  // at the end of each answer, never at the end of the backing music.
  const std::array<ByteBufferPtr, 5> mixed{bytes(4 * 44100), nullptr, bytes(0), nullptr, bytes(4 * 5 * 44100)};
  struct Case {
    std::array<ByteBufferPtr, 5> voices;
  } cases[] = {{{}}, {mixed}};
  for (const auto& c : cases) {
    setFamily({1, 2, 3, 4, 5}, c.voices);
    trace.clear();
    finishedMs = -1;
    init();
    build();
    double pass = lengthMs(SoundData::MUSIC_START);
    for (int k = 0; k < 5; ++k) {
      pass += lengthMs(SoundData::SOUND_ARRAY[k]);
      pass += c.voices[k] ? c.voices[k]->size() / 4 * 1000.0 / 44100 : lengthMs(SoundData::VOICE_DEFAULT);
    }
    double startedMs = start();
    if (std::string(GetParam().name) == "realtime") {
      EXPECT_TRUE(host.services().mixer.isCapturing());
    }
    advanceUntil([&] { return finishedMs >= startedMs; });
    EXPECT_EQ(trace, kSong);
    EXPECT_NEAR(finishedMs - startedMs, 2 * pass + lengthMs(SoundData::MUSIC_END), 50);
    player->stop();
    EXPECT_FALSE(host.services().mixer.isCapturing());
  }
}

TEST_P(SongPlayers, StopLetsThePieceSoundOutButNothingFollowsAndTheNextSongStartsAfresh) {
  setFamily({1, 2, 3, 4, 5}, {});
  struct Case {
    const char* when;
    std::function<bool(const SongPlayer&)> reached;
    std::string heard;
  } cases[] = {
      {"the last answer of the first pass",
       [](const SongPlayer& p) { return p.curSoundIndex() == 10 && !p.isAnimRepeated(); }, "HZHZHZHZHZ"},
      {"the closing", [](const SongPlayer& p) { return p.curSoundIndex() == 11; }, "HZHZHZHZHZRHZHZHZHZHZH"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    trace.clear();
    finishedMs = -1;
    init();
    build();
    start();
    advanceUntil([&] { return c.reached(*player); });
    player->stop();
    // Time enough for a following piece to signal, had stop not ended the queue.
    host.advance(20000);
    EXPECT_EQ(trace, c.heard);
    EXPECT_FALSE(player->isActive());
  }
  trace.clear();
  init();
  build();
  // No F came in the cases above, so finishedMs is still -1 and the wait below can't end early.
  double startedMs = start();
  advanceUntil([&] { return finishedMs >= startedMs; });
  EXPECT_EQ(trace, kSong) << "a whole new song from the first pass";
}

// The suffix becomes part of each test's name, so a kind's name must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Both, SongPlayers, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
