/*
 * Feeds made-up sung takes and other recordings to the voice tuner and measures what comes back.
 * sungTake makes a take with a chosen pitch error, lateness and joined or separate notes; onsetS
 * then judges the timing of the tuned sound and centsOff its pitch, both against the tune in
 * answerMelody. Takes that are not to be tuned must come back as the very Sound passed in, with a
 * reason in the report. The last tests cover the batch call and the melody's JSON reader.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "runtime/core/Files.hpp"
#include "runtime/media/voice/VoiceTuner.hpp"
#include "tests/unit/runtime/media/SungTake.hpp"

namespace {

using rt::voice::Melody;
using sungtake::answerMelody;
using sungtake::centsOff;
using sungtake::kRate;
using sungtake::kTakeSeconds;
using sungtake::onsetS;
using sungtake::sungTake;

TEST(VoiceTuner, SungTakesComeOutInTuneAndOnTheBeat) {
  // The checks below read notes[0] and look notes up by the index of each measured offset, so a
  // tune of another length stops the test here.
  ASSERT_EQ(answerMelody().notes.size(), 10u);
  struct Case {
    double cents, lateS;
  };
  std::vector<Case> cases;
  for (double cents : {-150.0, -80.0, -30.0, 0.0, 60.0, 200.0})
    for (double late : {0.0, 0.08, 0.15}) cases.push_back({cents, late});
  // A child's voice, an octave above the tune and flat.
  cases.push_back({1200 - 80, 0.08});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Each pitch has three latenesses, an odd count, so the parity shifts from one pitch to the
    // next: -150 cents is legato only at 0.08 s (index 1), -80 cents at 0 and 0.15 s (indexes 3
    // and 5). The octave case has index 18 and is not legato.
    const bool legato = i % 2 == 1;
    SCOPED_TRACE(std::to_string(c.cents) + " cents, " + std::to_string(c.lateS * 1000) + " ms late" +
                 (legato ? ", legato" : ""));
    auto take = rt::Sound::fromSamples(sungTake(c.cents, c.lateS, legato));
    rt::voice::TuneReport report;
    auto tuned = rt::voice::tuneToMelody(take, answerMelody(), &report);
    ASSERT_TRUE(tuned);
    EXPECT_EQ(tuned->frames(), take->frames()) << "as long as the take";
    // This checks the input, not the tuner: a take made with the wrong onset could otherwise pass
    // the next check without being moved.
    EXPECT_NEAR(onsetS(take->samples()), c.lateS, 0.01) << "the take's own onset, as made";
    EXPECT_NEAR(onsetS(tuned->samples()), answerMelody().notes[0].start, 0.02) << "on the first beat";
    std::vector<float> out(tuned->samples().begin(), tuned->samples().end());
    auto off = centsOff(out);
    for (std::size_t n = 0; n < off.size(); ++n) {
      // A semitone is 100 cents. The cases 30 cents or more off must really be corrected to pass,
      // while those at 0 show that a true note is not spoiled.
      EXPECT_LE(std::abs(off[n]), 15) << "note " << n + 1 << " (MIDI " << answerMelody().notes[n].midi << ")";
    }
  }
}

// What is not sung passes as it was recorded, the very same samples: a spoken answer (espeak-ng's
// voice saying the words), silence, a room's noise alone, and takes that cannot be analysed.
TEST(VoiceTuner, WhatIsNotSungPlaysAsRecorded) {
  auto mp3 = rt::files::readFile(std::string(QUILLABY_SOURCE_DIR) + "/tests/fixtures/device/spoken.mp3");
  ASSERT_TRUE(mp3);
  auto spoken = rt::Sound::fromMp3(*mp3);
  ASSERT_TRUE(spoken);
  // With two channels it would be turned down for that, as the stereo case is, and prove nothing
  // about speech.
  ASSERT_EQ(spoken->channels(), 1);
  std::vector<float> noise(static_cast<std::size_t>(kTakeSeconds * kRate));
  unsigned seed = 7;
  for (float& v : noise) {
    seed = seed * 1103515245 + 12345;
    // The shifted seed runs from 0 to 65535, so the samples stay within 0.001 of zero: 49152 gives
    // 1.5 - 1 = 0.5, hence 0.0005. The fixed seed makes the same noise on each run.
    v = static_cast<float>(1e-3 * ((seed >> 16) / 32768.0 - 1));
  }
  auto broken = sungTake(-80, 0.1, false);
  // One bad sample in an otherwise tunable take must be enough to have it left alone.
  broken[1000] = std::numeric_limits<float>::quiet_NaN();
  auto sung = sungTake(-80, 0.1, false);
  std::vector<float> stereo;
  for (float v : sung) stereo.insert(stereo.end(), {v, v});
  std::vector<float> long61(static_cast<std::size_t>(61 * kRate));
  for (std::size_t i = 0; i < long61.size(); ++i) long61[i] = sung[i % sung.size()];
  struct Case {
    const char* name;
    rt::SoundPtr take;
  } cases[] = {
      {"spoken", spoken},
      {"silent", rt::Sound::fromSamples(std::vector<float>(static_cast<std::size_t>(kTakeSeconds * kRate), 0.0f))},
      {"room noise", rt::Sound::fromSamples(noise)},
      {"empty", rt::Sound::fromSamples({})},
      {"a tenth of a second", rt::Sound::fromSamples(std::vector<float>(sung.begin(), sung.begin() + 4410))},
      {"a sample not a number", rt::Sound::fromSamples(broken)},
      {"two channels", rt::Sound::fromInterleaved(stereo, 2)},
      {"longer than a minute", rt::Sound::fromSamples(long61)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rt::voice::TuneReport report;
    // Compares the pointers, not the sound, so a copy with equal samples would fail.
    EXPECT_EQ(rt::voice::tuneToMelody(c.take, answerMelody(), &report), c.take);
    EXPECT_FALSE(report.changed);
    EXPECT_FALSE(report.why.empty());
  }
}

// Several takes at once, as a family's answers are: each tuned as it would be alone, none lost.
TEST(VoiceTuner, AFamilysTakesAreTunedTogether) {
  auto flat = rt::Sound::fromSamples(sungTake(-80, 0.15, false));
  auto silent = rt::Sound::fromSamples(std::vector<float>(44100, 0.0f));
  // The results keep the order of the takes. The null and the silence stand between two tunable
  // takes, so a result in the wrong slot shows, and flat is given twice so that two tunings read
  // the same Sound.
  auto tuned = rt::voice::tuneTakes({flat, nullptr, silent, flat}, answerMelody());
  ASSERT_EQ(tuned.size(), 4u);
  EXPECT_FALSE(tuned[1]);
  EXPECT_EQ(tuned[2], silent);
  for (std::size_t i : {0u, 3u}) {
    ASSERT_TRUE(tuned[i]);
    std::vector<float> out(tuned[i]->samples().begin(), tuned[i]->samples().end());
    for (double off : centsOff(out)) EXPECT_LE(std::abs(off), 15);
    EXPECT_NEAR(onsetS(tuned[i]->samples()), 0, 0.02);
  }
}

// The melody the generator writes reads whole; a document out of shape is refused with its reason.
TEST(VoiceTuner, MelodyReadsOnlyAWholeTune) {
  const Melody& m = answerMelody();
  ASSERT_EQ(m.notes.size(), 10u);
  EXPECT_EQ(m.notes[0].midi, 67);
  EXPECT_DOUBLE_EQ(m.notes[0].start, 0);
  EXPECT_DOUBLE_EQ(m.notes.back().end(), 3.7);
  // Cents count 100 to a MIDI number, so note 69 gives 6900.
  EXPECT_DOUBLE_EQ(m.cents(m.notes[1]), 6900) << "A4 at 440 Hz";
  // Some of these are sound JSON with impossible values: a zero length, a second note that starts
  // before the first, a pitch above MIDI's 127, a huge tuning or length. Parsing alone would let
  // them through.
  for (const char* bad : {"", "[]", "{\"notes\": []}", "{\"notes\": [{\"start\": 0, \"length\": 1}]}",
                          "{\"notes\": [{\"start\": 0, \"length\": 0, \"midi\": 60}]}",
                          "{\"notes\": [{\"start\": 1, \"length\": 1, \"midi\": 60}, {\"start\": 0, \"length\": 1, \"midi\": 60}]}",
                          "{\"notes\": [{\"start\": 0, \"length\": 1, \"midi\": 128}]}",
                          "{\"tuning\": 1e9, \"notes\": [{\"start\": 0, \"length\": 1, \"midi\": 60}]}",
                          "{\"notes\": [{\"start\": 0, \"length\": 1e300, \"midi\": 60}]}"}) {
    SCOPED_TRACE(bad);
    std::string why;
    std::string doc(bad);
    EXPECT_FALSE(Melody::fromJson(std::span(reinterpret_cast<const std::uint8_t*>(doc.data()), doc.size()), &why));
    EXPECT_FALSE(why.empty());
  }
}

}  // namespace
