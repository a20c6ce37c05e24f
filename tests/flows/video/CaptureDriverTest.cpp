#include <gtest/gtest.h>

#include "VideoKit.hpp"
#include "runtime/display/Shape.hpp"
#include "runtime/display/Stage.hpp"
#include "runtime/media/VideoEncoder.hpp"
#include "app/song/VideoConvertionHelper.hpp"

namespace {
using namespace videokit;

// The driver on its own, frame by frame on the desktop, with a small cap: the last handler it lets
// run is the one that finds the cap minus one frames captured. Video frame n shows the stage n × 50 ms
// after the start: the first stage frame comes 50 ms (or, at 10 fps, 100 ms) after it and stands for
// the moments before it too, and a stage slower than the video's 20 fps has each picture held for
// the period it missed, so the video keeps the clock's time.
TEST(CaptureDriver, TheFrameCapEndsTheRecordingAndLateFramesAreRepeatedToKeepTheClock) {
  struct Case {
    double stageFps;
    int cap;
    int framesHandled, videoFrames;
  } cases[] = {{20, 40, 39, 40}, {10, 21, 20, 41}};
  for (const auto& c : cases) {
    SCOPED_TRACE("stage at " + std::to_string(c.stageFps) + " fps");
    hosts::HeadlessHost host;
    host.stage().setFrameRate(c.stageFps);
    VideoConvertionHelper& driver = Application::instance().videoHelper();
    std::string trace;
    bool encoded = false;
    driver.init(
        Family{}, c.cap, [&] { driver.recordVideo(); }, [&] { trace += 'H'; }, [&] { trace += 'Z'; },
        [&] { trace += 'R'; }, [&] { trace += 'S'; }, [&] { trace += 'F'; }, [&] { encoded = true; });
    EXPECT_EQ(trace, "") << "nothing starts inside init: its caller finishes setting up first";
    host.loop().runPending();
    ASSERT_EQ(trace, "S") << "the recording starts from the loop, at once on the desktop";
    for (int i = 0; i < 1000 && trace.find('F') == std::string::npos; ++i) host.advance(1000 / c.stageFps);
    EXPECT_EQ(trace, "SF") << "the cap comes before the first member line";
    EXPECT_EQ(driver.frameIndex(), c.framesHandled);
    EXPECT_FALSE(host.services().encoder.isRecording());
    host.loop().runUntil([&] { return encoded; }, 30000);
    ASSERT_TRUE(encoded);
    host.advance(10000);
    EXPECT_EQ(trace, "SF") << "the song was stopped with the recording";

    std::string saved;
    driver.saveVideoToFile([&](const std::string& path) { saved = path; });
    ASSERT_EQ(saved, "videos/video.mp4");
    auto p = probe(rt::files::resolve(saved));
    EXPECT_EQ(std::stoi(p["0.nb_frames"]), c.videoFrames);
    EXPECT_NEAR(std::stod(p["format.duration"]), c.videoFrames / 20.0, 0.03);
    for (const auto& line : host.logLines()) EXPECT_EQ(line.find("refused"), std::string::npos) << line;
  }
}

// The way of filming is decided as each filming is set up: a phone model that cannot film in real
// time, whose model is read only after the app has started, films frame by frame.
TEST(CaptureDriver, EachModelIsFilmedTheWayItCan) {
  for (auto [profile, realtime] : {std::pair{"android-sm-g930", false}, std::pair{"android-phone", true},
                                   std::pair{"iphone", true}, std::pair{"desktop", false}}) {
    SCOPED_TRACE(profile);
    hosts::HeadlessOptions options;
    options.profile = profile;
    hosts::HeadlessHost host(options);
    host.advance(100);
    VideoConvertionHelper& driver = Application::instance().videoHelper();
    driver.init(Family{}, 5, {}, {}, {}, {}, {}, {}, {});
    EXPECT_EQ(driver.isRealtime(), realtime);
  }
}

// A screen held still is filmed as repeats of its picture (drawn once), and a change shows from the
// very frame it was made for: cover the stage with black, turn it white after the tenth frame.
TEST(CaptureDriver, AStillStageIsHeldAndAChangeShowsFromItsFrame) {
  hosts::HeadlessHost host;
  rt::Stage& stage = host.stage();
  auto cover = std::make_shared<rt::Shape>();
  auto paint = [&](std::uint32_t rgb) {
    cover->clear();
    cover->beginFill(rgb);
    cover->drawRect(0, 0, stage.fullScreenWidth(), stage.fullScreenHeight());
    cover->endFill();
  };
  paint(0x000000);
  stage.addChild(cover);
  VideoConvertionHelper& driver = Application::instance().videoHelper();
  bool finished = false, encoded = false;
  driver.init(
      Family{}, 31, [&] { driver.recordVideo(); }, [] {}, [] {}, [] {}, [] {}, [&] { finished = true; },
      [&] { encoded = true; });
  while (!finished) {
    host.advance(50);
    if (driver.frameIndex() == 10) paint(0xFFFFFF);
  }
  host.loop().runUntil([&] { return encoded; }, 30000);
  ASSERT_TRUE(encoded);
  std::string saved;
  driver.saveVideoToFile([&](const std::string& path) { saved = path; });
  // Each frame's mean brightness, one byte a frame.
  std::string lumas = run("ffmpeg -nostdin -v error -i " + shellArg(rt::files::resolve(saved)) +
                          " -vf scale=1:1:flags=area,format=gray -f rawvideo -");
  ASSERT_EQ(lumas.size(), 31u) << "the first picture stands for the frame before it";
  for (std::size_t f = 0; f < lumas.size(); ++f) {
    int luma = static_cast<unsigned char>(lumas[f]);
    EXPECT_EQ(luma > 128, f >= 11) << "frame " << f << " at luma " << luma;
  }
}

// The saved video is replaced whole or not at all: when the encoder's file is gone, the save fails and
// the video saved before it stays as it was.
TEST(CaptureDriver, AFailedSaveKeepsTheVideoBefore) {
  hosts::HeadlessHost host;
  VideoConvertionHelper& driver = Application::instance().videoHelper();
  bool encoded = false;
  int failures = 0;
  driver.init(
      Family{}, 11, [&] { driver.recordVideo(); }, [] {}, [] {}, [] {}, [] {}, [] {}, [&] { encoded = true; },
      [&] { ++failures; });
  for (int i = 0; i < 20; ++i) host.advance(50);
  host.loop().runUntil([&] { return encoded; }, 30000);
  ASSERT_TRUE(encoded);
  std::string saved;
  driver.saveVideoToFile([&](const std::string& path) { saved = path; });
  ASSERT_EQ(saved, "videos/video.mp4");
  auto before = rt::files::readBytes(saved);
  ASSERT_TRUE(before && !before->empty());
  EXPECT_EQ(*before, rt::files::readFile(host.services().encoder.videoPath()));

  fs::remove(host.services().encoder.videoPath());
  saved.clear();
  driver.saveVideoToFile([&](const std::string& path) { saved = path; });
  host.advance(100);
  EXPECT_TRUE(saved.empty()) << "no success reported";
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(rt::files::readBytes("videos/video.mp4"), before);
  std::size_t files = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(rt::files::resolve("videos"))) ++files;
  EXPECT_EQ(files, 1u) << "no part left beside it";
}

}  // namespace
