#include <gtest/gtest.h>

#include "VideoKit.hpp"
#include "runtime/display/Stage.hpp"
#include "runtime/media/VideoEncoder.hpp"
#include "utils/VideoConvertionHelper.hpp"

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
        c.cap, [&] { driver.recordVideo(); }, [&] { trace += 'H'; }, [&] { trace += 'Z'; }, [&] { trace += 'R'; },
        [&] { trace += 'S'; }, [&] { trace += 'F'; }, [&] { encoded = true; });
    ASSERT_EQ(trace, "S") << "recording starts inside init on the desktop";
    for (int i = 0; i < 1000 && trace.find('F') == std::string::npos; ++i) host.advance(1000 / c.stageFps);
    EXPECT_EQ(trace, "SF") << "the cap comes before the first member line";
    EXPECT_EQ(driver.frameIndex(), c.framesHandled);
    EXPECT_FALSE(rt::VideoEncoder::instance().isRecording());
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

}  // namespace
