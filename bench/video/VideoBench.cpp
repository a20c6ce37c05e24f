// The family video under the headless host (desktop profile, frame by frame): the whole video from
// showing the final screen to the saved file, against the song's length and against the ffmpeg
// command line encoding the same frames and sound with the same settings; from the closing's end to
// the saved file; one final-screen frame during a zoom drawn at half size.
// Medians: --benchmark_repetitions=5 --benchmark_report_aggregates_only=true.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "Application.hpp"
#include "data/ScreenName.hpp"
#include "hosts/headless/HeadlessHost.hpp"
#include "manager/DataManager.hpp"
#include "manager/ScreenManager.hpp"
#include "runtime/core/AppLife.hpp"
#include "runtime/core/Files.hpp"
#include "runtime/display/Stage.hpp"
#include "runtime/media/Mp4Writer.hpp"
#include "runtime/media/VideoEncoder.hpp"
#include "screen/FinalScreen.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::string fixture(const std::string& name) { return std::string(QUILLABY_SOURCE_DIR) + "/tests/fixtures/device/" + name; }

// What nproc says: the processors this process may run on (taskset narrows them).
int usableCpus() {
  cpu_set_t set;
  return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

// Five photos and two recorded voices (the fixture WAV in the app's voice format).
void setFamily() {
  DataManager& data = Application::instance().data();
  std::string raw = (fs::temp_directory_path() / "quillaby-bench-voice.f32").string();
  sh("ffmpeg -nostdin -loglevel error -y -i '" + fixture("voice.wav") + "' -ac 1 -ar 44100 -f f32be '" + raw + "'");
  auto bytes = rt::files::readFile(raw).value_or(std::vector<std::uint8_t>{});
  fs::remove(raw);
  auto voice = std::make_shared<const ByteBuffer>(bytes.begin(), bytes.end());
  for (int n = 1; n <= 5; ++n) {
    auto jpeg = rt::files::readFile(fixture(n % 2 ? "photo-portrait.jpg" : "photo-landscape.jpg"));
    data.setFingerNum(n);
    data.setFingerImage(rt::Image::decode(*jpeg));
    data.setFamilyMember(n * 3);
    data.setFamilyMemberVoice(n == 2 || n == 4 ? voice : nullptr);
  }
  data.setHand(2);
  data.setBackground(4);
}

struct App {
  App() {
    host.advance(1600);
    setFamily();
  }
  std::shared_ptr<FinalScreen> finalScreen() const {
    return std::dynamic_pointer_cast<FinalScreen>(Application::instance().screen().curScreen());
  }
  void showFinalScreen() { Application::instance().screen().showScreen(ScreenName::FINAL_SCREEN); }
  void waitForVideoMenu() {
    host.loop().runUntil([] { return Application::instance().screen().curScreen() &&
                                     Application::instance().screen().curScreen()->screenClass() ==
                                         ScreenName::VIDEO_MENU_SCREEN; },
                         60000);
  }
  hosts::HeadlessHost host;
};

// The same frames and sound through the ffmpeg command line: the app's own video decoded once to
// raw pictures and samples, then encoded with the app's settings.
double ffmpegSeconds(const fs::path& video, int width, int height) {
  static double seconds = -1;
  if (seconds >= 0) return seconds;
  fs::path dir = fs::temp_directory_path() / "quillaby-bench-video";
  fs::create_directories(dir);
  std::string raw = (dir / "frames.bgra").string(), track = (dir / "track.f32").string();
  sh("ffmpeg -nostdin -loglevel error -y -i '" + video.string() + "' -f rawvideo -pix_fmt bgra '" + raw + "' -f f32le -ac 2 -ar 44100 '" + track + "'");
  std::string cmd = "ffmpeg -nostdin -loglevel error -y -f rawvideo -pix_fmt bgra -s " + std::to_string(width) + "x" +
                    std::to_string(height) + " -r 20 -i '" + raw + "' -f f32le -ar 44100 -ac 2 -i '" + track +
                    "' " + rt::media::ffmpegOutputOptions({}) + " '" + (dir / "cli.mp4").string() + "'";
  auto t0 = Clock::now();
  bool ok = sh(cmd);
  seconds = ok ? secondsSince(t0) : 0;
  fs::remove_all(dir);
  return seconds;
}

void BM_WholeVideo(benchmark::State& state) {
  App app;
  auto& encoder = rt::VideoEncoder::instance();
  double songS = 0, closingToSavedMs = 0, total = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    app.showFinalScreen();
    double startedAt = app.host.loop().now();
    while (encoder.isRecording()) app.host.advance(50);
    songS = (app.host.loop().now() - startedAt) / 1000;
    auto closingEnd = Clock::now();
    app.waitForVideoMenu();
    total = secondsSince(t0);
    closingToSavedMs = secondsSince(closingEnd) * 1000;
    state.SetIterationTime(total);
    state.counters["song_s"] = songS;
    state.counters["faster_than_real_time"] = songS / total;
    state.counters["closing_end_to_saved_ms"] = closingToSavedMs;
  }
  // The video is half the landscape stage: 1280 x 720 on the desktop profile.
  rt::Stage& stage = app.host.stage();
  int width = std::max(stage.fullScreenWidth(), stage.fullScreenHeight()) / 2;
  int height = std::min(stage.fullScreenWidth(), stage.fullScreenHeight()) / 2;
  double cli = ffmpegSeconds(rt::files::resolve("videos/video.mp4"), width, height);
  state.counters["width"] = width;
  state.counters["height"] = height;
  state.counters["ffmpeg_cli_s"] = cli;
  state.counters["ratio_to_ffmpeg"] = cli > 0 ? total / cli : 0;
  state.counters["nproc"] = usableCpus();
}
BENCHMARK(BM_WholeVideo)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// One frame of the recording while the view zooms out of a dimmed hand: the content's scale moves
// from 2 to 1 about the finger's zoom point, as the tween moves it, and the stage is drawn at half
// size into the video frame and read back, as the capture driver does every frame.
void BM_FinalScreenFrameDuringZoomAtHalfSize(benchmark::State& state) {
  App app;
  app.showFinalScreen();
  auto screen = app.finalScreen();
  while (screen->numHandWaves() < 3) app.host.advance(50);
  app.host.advance(2250);  // the middle of finger 3's answer: dimmed and zoomed
  auto content = screen->content();
  rt::Point p = *screen->fingerPositions()[2];
  rt::Stage& stage = app.host.stage();
  rt::Image frame(stage.fullScreenWidth() / 2, stage.fullScreenHeight() / 2, false, 0xFF000000);
  int step = 0;
  for (auto _ : state) {
    double s = 2 - (step++ % 20) / 19.0;
    content->setScale(s);
    content->setPosition(p.x - p.x * s, p.y - p.y * s);
    rt::drawNode(stage, frame, rt::Matrix::scale(0.5, 0.5), true);
    benchmark::DoNotOptimize(frame.getPixels().data());
  }
  state.counters["width"] = frame.width();
  state.counters["height"] = frame.height();
  rt::appLife().setActive(false);  // ends the recording; the desktop encoder finishes it
  app.waitForVideoMenu();
  rt::appLife().setActive(true);
}
BENCHMARK(BM_FinalScreenFrameDuringZoomAtHalfSize)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
