/*
 * Plays a video made by ffmpeg under a virtual clock and reads from the shown picture which frame
 * is up, so timing is checked by what is seen and not just by the reported position. The fixture's
 * loop moves only when a test advances it, so a playing video goes exactly as far as the test
 * says. Opening, pausing, ending, replaying and refusing files are covered.
 */
#include <gtest/gtest.h>

#include "runtime/core/Loop.hpp"
#include "runtime/media/AudioOutput.hpp"
#include "runtime/media/VideoPlayer.hpp"
#include "tests/unit/runtime/media/MediaTestSupport.hpp"

using namespace mediatest;

namespace {

// Two seconds at 20 fps whose picture brightens by one step a frame, over a tone: frame n shows grey
// kStep * n (limited-range luma), so the picture on the stage tells which frame it is.
constexpr int kStep = 5;
// 2 s at 20 fps. The last frame's luma is 16 + 5 x 39 = 211, still under the limited-range white
// of 235, so no two frames share a grey.
constexpr int kFrames = 40;

fs::path makeVideo(const TempDir& dir) {
  fs::path file = dir / "video.mp4";
  // The low crf keeps compression from shifting a grey by as much as half a step, which would give
  // the wrong frame number.
  auto made = run("ffmpeg -v error -y -f lavfi -i color=c=black:s=96x64:r=20:d=2 -f lavfi -i sine=f=440:d=2 "
                  "-vf \"geq=lum='16+" + std::to_string(kStep) + "*N':cb=128:cr=128\" -c:v libx264 -crf 4 "
                  "-pix_fmt yuv420p -c:a aac -shortest " + quote(file));
  EXPECT_TRUE(made) << "ffmpeg did not make the test video";
  return file;
}

// Which frame the player shows, from its grey.
int shownFrame(const rt::VideoPlayer& player) {
  std::uint32_t argb = player.image()->getPixel32(48, 32);
  double grey = static_cast<double>((argb >> 8) & 0xff);
  // Undoes the stretch from limited to full range: frame 10 has luma 66, 50 above black, shown as
  // grey 58, and 58 x 219 / 255 / 5 rounds to 10.
  return static_cast<int>(std::lround(grey * 219.0 / 255.0 / kStep));
}

struct Playing : ::testing::Test {
  rt::Loop loop{rt::Loop::ClockKind::Virtual};
  TempDir dir;
  Playing() { rt::audio::useHeadlessOutput(); }
  ~Playing() override { rt::audio::resetOutput(); }
};

TEST_F(Playing, AVideoOpensPausedOnItsFirstPictureAndPlaysEachPictureAtItsTime) {
  std::string error;
  auto player = rt::VideoPlayer::open(makeVideo(dir), 96, 64, &error);
  ASSERT_TRUE(player) << error;
  EXPECT_NEAR(player->durationMs(), 2000, 60);
  EXPECT_FALSE(player->isPlaying());
  EXPECT_EQ(shownFrame(*player), 0);
  loop.advance(500);
  EXPECT_EQ(shownFrame(*player), 0) << "paused until played";

  player->play();
  for (double ms : {300.0, 700.0, 1000.0}) {
    // Advances by what is left to the wanted time, so the steps do not add up: from 300 to 700 is
    // 400 ms.
    loop.advance(ms - player->positionMs());
    EXPECT_NEAR(shownFrame(*player), static_cast<int>(ms / 50), 1) << "at " << ms << " ms";
  }
  player->pause();
  const int paused = shownFrame(*player);
  loop.advance(600);
  EXPECT_EQ(shownFrame(*player), paused);
  EXPECT_NEAR(player->positionMs(), 1000, 1);
  player->play();
  loop.advance(250);
  // 1000 ms before the pause and 250 after make 1250, which is frame 25; the 600 ms paused do not
  // count.
  EXPECT_NEAR(shownFrame(*player), 25, 1) << "goes on from where it stood";
  EXPECT_EQ(player->framesSkipped(), 0);
}

TEST_F(Playing, AtTheEndItStopsOnceAndPlaysFromTheStartAgain) {
  std::string error;
  auto player = rt::VideoPlayer::open(makeVideo(dir), 96, 64, &error);
  ASSERT_TRUE(player) << error;
  int completes = 0;
  player->on("complete", [&](const rt::Event&) { ++completes; });
  player->play();
  // A second longer than the video, so a repeated "complete" or a loop back to the start would
  // show.
  loop.advance(3000);
  EXPECT_EQ(completes, 1);
  EXPECT_FALSE(player->isPlaying());
  EXPECT_NEAR(shownFrame(*player), kFrames - 1, 1);
  EXPECT_DOUBLE_EQ(player->positionMs(), player->durationMs());
  player->play();
  loop.advance(100);
  // 100 ms from the start is frame 2; playing on from the end would still show frame 39.
  EXPECT_NEAR(shownFrame(*player), 2, 1);
  EXPECT_EQ(completes, 1);
}

TEST_F(Playing, WhatIsNotAWholeVideoOfOursIsRefusedWithAReason) {
  fs::path video = makeVideo(dir);
  auto bytes = std::vector<char>(fs::file_size(video));
  std::ifstream(video, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Writes the first `size` bytes of the good video, so 600 gives a file cut off early and 0 an
  // empty one.
  auto write = [&](const std::string& name, std::size_t size) {
    std::ofstream(dir / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
    return dir / name;
  };
  std::ofstream(dir / "text.mp4") << "not a video at all\n";
  ASSERT_TRUE(run("ffmpeg -v error -y -f lavfi -i sine=f=440:d=1 -c:a aac " + quote(dir / "sound.mp4")));
  struct Case {
    const char* what;
    fs::path file;
  } cases[] = {{"missing", dir / "none.mp4"},
               {"text", dir / "text.mp4"},
               {"sound only", dir / "sound.mp4"},
               {"cut before its pictures", write("cut.mp4", 600)},
               {"empty", write("empty.mp4", 0)}};
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(rt::VideoPlayer::open(c.file, 96, 64, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
  std::string error;
  EXPECT_FALSE(rt::VideoPlayer::open(video, 0, 64, &error)) << "no size to show it at";
  // 96 x 64 already fills the width of a 96 x 96 box, so the height stays 64 and is not stretched.
  auto fitted = rt::VideoPlayer::open(video, 96, 96, &error);
  ASSERT_TRUE(fitted) << error;
  EXPECT_EQ(fitted->image()->width(), 96);
  EXPECT_EQ(fitted->image()->height(), 64) << "fitted, its shape kept";
}

}  // namespace
