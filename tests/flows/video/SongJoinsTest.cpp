#include <gtest/gtest.h>

#include "VideoKit.hpp"
#include "runtime/media/AudioMixer.hpp"
#include "runtime/media/VideoEncoder.hpp"
#include "app/song/SoundMixHelper.hpp"

namespace {
using namespace videokit;

// The song as the real-time player mixes it for the video, from the real song pieces: every join
// between two pieces flows on at the level around it, and nothing in the whole mix reaches past full
// scale. One family sings every answer; the other has recorded answers that sound to their last
// sample (what a take does at its own ends is the singer's): of the answer's length, a little longer
// as the microphone's blocks make them, and one cut short to no whole number of video frames, whose
// backing music then sounds on into the next line.
TEST(SongJoins, EveryPieceFlowsIntoTheNextAtTheLevelAroundItAndNothingClips) {
  const std::array<ByteBufferPtr, 5> none{};
  const auto recorded = toneVoice(440, 3.7), longer = toneVoice(550, 3.7173), cutShort = toneVoice(660, 3.3173);
  struct Case {
    const char* family;
    std::array<ByteBufferPtr, 5> voices;
  } cases[] = {{"every answer sung", none}, {"recorded answers", {recorded, nullptr, cutShort, longer, nullptr}}};

  hosts::HeadlessHost host;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family);
    Family family;
    for (int n = 1; n <= 5; ++n) family.finger(n).voice = c.voices[n - 1];
    std::vector<float> mono;
    float peak = 0;
    rt::Listeners heard;
    heard.add(host.services().mixer, "sampleData", [&](rt::Event& e) {
      auto block = rt::SampleEvent::of(e).samples;
      for (std::size_t i = 0; i + 1 < block.size(); i += 2) {
        mono.push_back(0.5f * (block[i] + block[i + 1]));
        peak = std::max({peak, std::abs(block[i]), std::abs(block[i + 1])});
      }
    });
    bool finished = false;
    SoundMixHelper player(host.services().mixer);
    player.init(host.services().encoder, {}, {}, {}, [&] { finished = true; });
    player.initSoundQueue(family, {});
    player.start();
    for (int step = 0; !finished && step < 2400; ++step) host.advance(50);
    ASSERT_TRUE(finished);
    player.stop();

    // Positions 0 to 10 twice, then the closing: 22 joins, each where the pieces before it end.
    std::vector<std::size_t> order;
    for (int pass = 0; pass < 2; ++pass)
      for (std::size_t p = 0; p <= 10; ++p) order.push_back(p);
    order.push_back(11);
    std::size_t at = 0;
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
      at += player.queue()[order[i]]->frames();
      EXPECT_LE(joinDipDb(mono, at), 6.0) << "join " << i + 1 << ", from position " << order[i] << " to "
                                           << order[i + 1] << ", " << at / 44.1 << " ms into the song";
    }
    EXPECT_GE(mono.size(), at + player.queue()[11]->frames()) << "the whole song was mixed";
    EXPECT_LE(peak, 1.0f);
  }
}

}  // namespace
