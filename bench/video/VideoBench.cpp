// The family video under the headless host (desktop profile, frame by frame): the whole video from
// showing the final screen to the saved file, against the song's length and against the ffmpeg
// command line encoding the same frames and sound with the same settings; from the closing's end to
// the saved file; one final-screen frame during a zoom drawn at half size, standing and with its
// timelines moving; the drawing of frames across a whole video; the video's quality on every profile
// (SSIM and PSNR against the frames drawn for it).
// bench/video/run gives the medians on 2 cores and on all of them.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/Application.hpp"
#include "app/data/ScreenName.hpp"
#include "hosts/common/Profiles.hpp"
#include "hosts/headless/HeadlessHost.hpp"
#include "app/manager/FamilyDraft.hpp"
#include "app/manager/ScreenManager.hpp"
#include "runtime/core/AppLife.hpp"
#include "runtime/core/Files.hpp"
#include "runtime/display/Stage.hpp"
#include "runtime/media/Mp4Writer.hpp"
#include "runtime/media/VideoEncoder.hpp"
#include "runtime/media/YuvConverter.hpp"
#include "app/screen/FinalScreen.hpp"

extern "C" {
#include <libswscale/swscale.h>
}

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// CPU seconds (user and system) of this process's threads, or of the children it has waited for:
// on a shared machine a steadier measure of the work than the time on the clock.
double cpuSeconds(int who) {
  rusage u{};
  ::getrusage(who, &u);
  auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

std::string fixture(const std::string& name) { return std::string(QUILLABY_SOURCE_DIR) + "/tests/fixtures/device/" + name; }

// What nproc says: the processors this process may run on (taskset narrows them).
int usableCpus() {
  cpu_set_t set;
  return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

// Five photos and two recorded voices (the fixture WAV in the app's voice format).
void setFamily() {
  FamilyDraft& data = Application::instance().draft();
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

hosts::HeadlessOptions onProfile(const std::string& profile) {
  hosts::HeadlessOptions options;
  options.profile = profile;
  return options;
}

struct App {
  explicit App(const std::string& profile = "desktop") : host(onProfile(profile)) {
    host.advance(1600);
    setFamily();
  }
  std::shared_ptr<FinalScreen> finalScreen() const {
    return std::dynamic_pointer_cast<FinalScreen>(Application::instance().screen().curScreen());
  }
  void showFinalScreen() { Application::instance().screen().showScreen(ScreenName::FINAL_SCREEN); }
  // Until the song is filmed: the recording starts once the answers are tuned, some frames after
  // the final screen shows.
  void waitForRecordingStart() {
    auto& encoder = host.services().encoder;
    for (int i = 0; i < 400 && !encoder.isRecording(); ++i) host.advance(50);
  }
  void waitForVideoMenu() {
    host.loop().runUntil([] { return Application::instance().screen().curScreen() &&
                                     Application::instance().screen().curScreen()->screenClass() ==
                                         ScreenName::VIDEO_MENU_SCREEN; },
                         60000);
  }
  hosts::HeadlessHost host;
};

// The frames the app hands its encoder, written raw (BGRA, as cairo lays them out) while one untimed
// video is made: the stage drawn at the video's scale (half size, frame by frame) over the picture before, at every frame of the recording,
// the first one standing for the frame periods before it, as VideoConvertionHelper does. The sound is
// that video's own track decoded (the same length and content; AAC costs the same on it).
struct Dump {
  fs::path dir = fs::temp_directory_path() / ("quillaby-bench-video-" + std::to_string(::getpid()));
  fs::path frames = dir / "frames.bgra", packed = dir / "frames.mkv", track = dir / "track.f32";
  double scale = 0.5;
  int width = 0, height = 0;
  std::int64_t written = 0, inVideo = 0;
  // Kept losslessly (H.264 at qp 0 in RGB) instead of raw: a whole video's raw frames at a phone's
  // full size would fill tens of gigabytes.
  bool lossless = false;
  // The frames as ffmpeg's input.
  std::string input() const {
    if (lossless) return "-i '" + packed.string() + "'";
    return "-f rawvideo -pix_fmt bgra -s " + std::to_string(width) + "x" + std::to_string(height) + " -r 20 -i '" +
           frames.string() + "'";
  }
  ~Dump() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

std::int64_t videoFrameCount(const fs::path& video) {
  std::string out = (fs::temp_directory_path() / ("quillaby-bench-count-" + std::to_string(::getpid()))).string();
  sh("ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets -of csv=p=0 '" +
     video.string() + "' > '" + out + "'");
  auto bytes = rt::files::readFile(out).value_or(std::vector<std::uint8_t>{});
  fs::remove(out);
  return std::atoll(std::string(bytes.begin(), bytes.end()).c_str());
}

bool dumpFrames(App& app, Dump& dump) {
  fs::create_directories(dump.dir);
  std::FILE* out = dump.lossless ? nullptr : std::fopen(dump.frames.c_str(), "wb");
  if (!out && !dump.lossless) return false;
  auto& encoder = app.host.services().encoder;
  rt::Stage& stage = app.host.stage();
  std::shared_ptr<rt::Image> buffer;
  double startedAt = 0;
  rt::Listeners listeners;
  listeners.add(encoder, "status", [&](rt::Event& e) {
    if (e.code == "started") startedAt = app.host.loop().now();
  });
  if (stage.children().empty()) return false;
  // Where the app films: its root container, after the frame's tweens.
  listeners.add(*stage.children().front(), "exitFrame", [&](rt::Event&) {
    if (!encoder.isRecording()) return;
    if (!buffer) {
      buffer = std::make_shared<rt::Image>(static_cast<int>(stage.fullScreenWidth() * dump.scale),
                                           static_cast<int>(stage.fullScreenHeight() * dump.scale), false, 0xFF000000);
      dump.width = buffer->width() & ~1;
      dump.height = buffer->height() & ~1;
      if (dump.lossless) {
        out = ::popen(("ffmpeg -nostdin -loglevel error -y -f rawvideo -pix_fmt bgra -s " + std::to_string(dump.width) + "x" +
                       std::to_string(dump.height) + " -r 20 -i - -c:v libx264rgb -qp 0 -preset ultrafast -pix_fmt bgr0 '" +
                       dump.packed.string() + "'")
                          .c_str(),
                      "w");
      }
    }
    if (!out) return;
    rt::drawNode(stage, *buffer, rt::Matrix::scale(dump.scale, dump.scale), true);
    long copies = dump.written == 0 ? std::max(1L, std::lround((app.host.loop().now() - startedAt) / 50) + 1) : 1;
    std::vector<std::uint32_t> px = buffer->getPixels();
    for (long i = 0; i < copies; ++i) {
      for (int y = 0; y < dump.height; ++y) {
        std::fwrite(px.data() + static_cast<std::size_t>(y) * buffer->width(), 4, static_cast<std::size_t>(dump.width), out);
      }
    }
    dump.written += copies;
  });
  app.showFinalScreen();
  app.waitForRecordingStart();
  while (encoder.isRecording()) app.host.advance(50);
  app.waitForVideoMenu();
  bool ok = out && (dump.lossless ? ::pclose(out) == 0 : std::fclose(out) == 0);
  fs::path video = rt::files::resolve("videos/video.mp4");
  dump.inVideo = videoFrameCount(video);
  return ok && sh("ffmpeg -nostdin -loglevel error -y -i '" + video.string() + "' -f f32le -ac 2 -ar 44100 '" +
                  dump.track.string() + "'");
}

// The ffmpeg command line on the dumped frames and sound, with the app's encoder settings.
double ffmpegSeconds(const Dump& dump) {
  std::string cmd = "ffmpeg -nostdin -loglevel error -y " + dump.input() + " -f f32le -ar 44100 -ac 2 -i '" +
                    dump.track.string() + "' -frames:v " + std::to_string(dump.inVideo) + " " +
                    rt::media::ffmpegOutputOptions({}) + " '" + (dump.dir / "cli.mp4").string() + "'";
  auto t0 = Clock::now();
  return sh(cmd) ? secondsSince(t0) : 0;
}

// Each repetition times the app's whole video, then the command line on the same frames, so that both
// meet the same load on a shared machine; the ratio of each pair is reported.
void BM_WholeVideo(benchmark::State& state) {
  App app;
  Dump dump;
  if (!dumpFrames(app, dump) || dump.written < dump.inVideo) {
    state.SkipWithError("the frames could not be dumped for the command line");
    return;
  }
  auto& encoder = app.host.services().encoder;
  for (auto _ : state) {
    auto t0 = Clock::now();
    double cpu0 = cpuSeconds(RUSAGE_SELF);
    app.showFinalScreen();
    app.waitForRecordingStart();
    double startedAt = app.host.loop().now();
    while (encoder.isRecording()) app.host.advance(50);
    double songS = (app.host.loop().now() - startedAt) / 1000;
    auto closingEnd = Clock::now();
    app.waitForVideoMenu();
    double total = secondsSince(t0);
    double closingToSavedMs = secondsSince(closingEnd) * 1000;
    double appCpu = cpuSeconds(RUSAGE_SELF) - cpu0;
    state.SetIterationTime(total);
    double cliCpu0 = cpuSeconds(RUSAGE_CHILDREN);
    double cli = ffmpegSeconds(dump);
    double cliCpu = cpuSeconds(RUSAGE_CHILDREN) - cliCpu0;
    state.counters["app_cpu_s"] = appCpu;
    state.counters["ffmpeg_cli_cpu_s"] = cliCpu;
    state.counters["cpu_ratio_to_ffmpeg"] = cliCpu > 0 ? appCpu / cliCpu : 0;
    state.counters["song_s"] = songS;
    state.counters["faster_than_real_time"] = songS / total;
    state.counters["closing_end_to_saved_ms"] = closingToSavedMs;
    state.counters["ffmpeg_cli_s"] = cli;
    state.counters["ratio_to_ffmpeg"] = cli > 0 ? total / cli : 0;
  }
  state.counters["width"] = dump.width;
  state.counters["height"] = dump.height;
  state.counters["frames"] = static_cast<double>(dump.inVideo);
  state.counters["nproc"] = usableCpus();
}
BENCHMARK(BM_WholeVideo)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// SSIM ("All:") and PSNR ("average:") of a video against the frames drawn for it, in the video's own
// YUV (BT.709, limited range); 0 where ffmpeg gives no figure.
std::pair<double, double> quality(const fs::path& video, const Dump& dump) {
  fs::path log = dump.dir / "quality.log";
  sh("ffmpeg -nostdin -hide_banner -i '" + video.string() + "' " + dump.input() +
     " -lavfi \"[1:v]scale=out_color_matrix=bt709:out_range=tv,format=yuv420p,split[r1][r2];"
     "[0:v]format=yuv420p,split[v1][v2];[v1][r1]ssim=shortest=1;[v2][r2]psnr=shortest=1\" -f null - 2> '" +
     log.string() + "'");
  auto bytes = rt::files::readFile(log).value_or(std::vector<std::uint8_t>{});
  std::string text(bytes.begin(), bytes.end());
  auto after = [&](const std::string& key) {
    auto at = text.rfind(key);
    return at == std::string::npos ? 0.0 : std::atof(text.c_str() + at + key.size());
  };
  return {after("All:"), after("average:")};
}

// Each profile's video against the frames drawn for it, at the bit rate the app now gives its size and
// at the former fixed 1 Mbit/s (the same frames through the command line), with the night sky's glow,
// where too few bits show as bands. Frame by frame the app films half the screen; on iOS it films the
// whole screen in real time.
void BM_VideoQualityPerProfile(benchmark::State& state) {
  const auto names = hosts::profileNames();
  if (static_cast<std::size_t>(state.range(0)) >= names.size()) {
    state.SkipWithError("no such profile");
    return;
  }
  const std::string profile = names[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(profile);
  App app(profile);
  Application::instance().draft().setBackground(3);
  Dump dump;
  dump.lossless = true;
  const fs::path video = rt::files::resolve("videos/video.mp4");
  for (auto _ : state) {
    if (!dumpFrames(app, dump)) {
      state.SkipWithError("the frames could not be dumped");
      return;
    }
    std::string probe = (dump.dir / "size").string();
    sh("ffprobe -v error -select_streams v:0 -show_entries stream=width -of csv=p=0 '" + video.string() + "' > '" +
       probe + "'");
    auto widthText = rt::files::readFile(probe).value_or(std::vector<std::uint8_t>{});
    int videoWidth = std::atoi(std::string(widthText.begin(), widthText.end()).c_str());
    if (videoWidth != dump.width && videoWidth > 0) {
      // Filmed at another scale: draw again at that one.
      dump.scale *= static_cast<double>(videoWidth) / dump.width;
      dump.written = 0;
      if (!dumpFrames(app, dump)) {
        state.SkipWithError("the frames could not be dumped at the video's size");
        return;
      }
    }
    auto [ssim, psnr] = quality(video, dump);
    rt::media::Mp4Settings former;
    fs::path formerVideo = dump.dir / "former.mp4";
    sh("ffmpeg -nostdin -loglevel error -y " + dump.input() + " -f f32le -ar 44100 -ac 2 -i '" +
       dump.track.string() + "' -frames:v " + std::to_string(dump.inVideo) + " " +
       rt::media::ffmpegOutputOptions(former) + " '" + formerVideo.string() + "'");
    auto [formerSsim, formerPsnr] = quality(formerVideo, dump);
    state.counters["ssim"] = ssim;
    state.counters["psnr_db"] = psnr;
    state.counters["ssim_at_1mbit"] = formerSsim;
    state.counters["psnr_db_at_1mbit"] = formerPsnr;
    state.counters["mbit_s"] = rt::media::videoBitRateFor(dump.width, dump.height, 20) / 1e6;
  }
  state.counters["width"] = dump.width;
  state.counters["height"] = dump.height;
  state.counters["nproc"] = usableCpus();
}
BENCHMARK(BM_VideoQualityPerProfile)->DenseRange(0, 5)->Iterations(1)->Unit(benchmark::kSecond);

// Every clip that plays moves on one frame, as the stage's tick moves them (the tick itself would
// also film the frame).
void advancePlayingClips(const rt::Container& root) {
  std::vector<rt::Clip*> playing;
  std::vector<const rt::Container*> stack{&root};
  while (!stack.empty()) {
    const rt::Container* c = stack.back();
    stack.pop_back();
    for (const auto& child : c->children()) {
      if (auto* clip = dynamic_cast<rt::Clip*>(child.get()); clip && clip->isPlaying()) playing.push_back(clip);
      if (child->isContainer()) stack.push_back(static_cast<const rt::Container*>(child.get()));
    }
  }
  for (rt::Clip* clip : playing) clip->advance();
}

// One frame of the recording while the view zooms out of a dimmed hand: the content's scale moves
// from 2 to 1 about the finger's zoom point, as the tween moves it, and the stage is drawn at half
// size into the video frame and read back, as the capture driver does every frame.
void finalScreenFrameDuringZoom(benchmark::State& state, bool motion) {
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
    if (motion) advancePlayingClips(stage);
    rt::drawNode(stage, frame, rt::Matrix::scale(0.5, 0.5), true);
    benchmark::DoNotOptimize(frame.getPixels().data());
  }
  state.counters["width"] = frame.width();
  state.counters["height"] = frame.height();
  app.host.services().life.setActive(false);  // ends the recording; the desktop encoder finishes it
  app.waitForVideoMenu();
  app.host.services().life.setActive(true);
}
void BM_FinalScreenFrameDuringZoomAtHalfSize(benchmark::State& state) { finalScreenFrameDuringZoom(state, false); }
BENCHMARK(BM_FinalScreenFrameDuringZoomAtHalfSize)->Unit(benchmark::kMillisecond)->MinTime(2);

// The same with every looping scene, breath and dance moving on each frame.
void BM_FinalScreenFrameDuringZoomWithMotionAtHalfSize(benchmark::State& state) { finalScreenFrameDuringZoom(state, true); }
BENCHMARK(BM_FinalScreenFrameDuringZoomWithMotionAtHalfSize)->Unit(benchmark::kMillisecond)->MinTime(2);

// Whether some part on show is dimmed.
bool dimmedPart(const rt::Node& n) {
  if (!n.visible()) return false;
  if (!n.colorTransform().isIdentity()) return true;
  if (!n.isContainer()) return false;
  const auto& children = static_cast<const rt::Container&>(n).children();
  return std::any_of(children.begin(), children.end(), [](const rt::NodePtr& c) { return dimmedPart(*c); });
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The stage drawn at half size, as the capture driver draws it, on every tenth frame of a whole
// video: waves, zooms, dimming, the title and the goodbye, with every timeline as it stands then.
// Only the drawing is timed; the video is made around it as usual. The medians are also given per
// kind of frame: standing (the view at its own size, nothing dimmed), zooming (the view scaled,
// nothing dimmed) and dimmed (the parts but the answering finger's dimmed, the view zoomed in or on
// its way out). With QUILLABY_BENCH_FRAMES set to a file name, the frames drawn are written there raw,
// to compare the drawing of two builds.
void BM_FinalScreenFramesAcrossTheSong(benchmark::State& state) {
  App app;
  auto& encoder = app.host.services().encoder;
  std::vector<double> ms, standing, zooming, dimmed;
  const char* framesPath = std::getenv("QUILLABY_BENCH_FRAMES");
  std::FILE* frames = framesPath ? std::fopen(framesPath, "wb") : nullptr;
  for (auto _ : state) {
    app.showFinalScreen();
    app.waitForRecordingStart();
    rt::Stage& stage = app.host.stage();
    rt::Image frame(stage.fullScreenWidth() / 2, stage.fullScreenHeight() / 2, false, 0xFF000000);
    for (int n = 0; encoder.isRecording() || n == 0; ++n) {
      app.host.advance(50);
      if (n % 10) continue;
      auto screen = app.finalScreen();
      bool zoomed = screen && screen->content()->scaleX() != 1, dim = dimmedPart(stage);
      auto t0 = Clock::now();
      rt::drawNode(stage, frame, rt::Matrix::scale(0.5, 0.5), true);
      ms.push_back(secondsSince(t0) * 1000);
      (dim ? dimmed : zoomed ? zooming : standing).push_back(ms.back());
      if (frames) {
        std::vector<std::uint32_t> px = frame.getPixels();
        std::fwrite(px.data(), 4, px.size(), frames);
      }
    }
    app.waitForVideoMenu();
  }
  if (frames) std::fclose(frames);
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double v : ms) sum += v;
  state.counters["frames_drawn"] = static_cast<double>(ms.size());
  state.counters["median_ms"] = ms.empty() ? 0 : ms[ms.size() / 2];
  state.counters["mean_ms"] = ms.empty() ? 0 : sum / static_cast<double>(ms.size());
  state.counters["p90_ms"] = ms.empty() ? 0 : ms[ms.size() * 9 / 10];
  state.counters["standing_median_ms"] = median(standing);
  state.counters["zooming_median_ms"] = median(zooming);
  state.counters["dimmed_median_ms"] = median(dimmed);
  state.counters["standing_frames"] = static_cast<double>(standing.size());
  state.counters["zooming_frames"] = static_cast<double>(zooming.size());
  state.counters["dimmed_frames"] = static_cast<double>(dimmed.size());
  state.counters["nproc"] = usableCpus();
}
BENCHMARK(BM_FinalScreenFramesAcrossTheSong)->Unit(benchmark::kMillisecond)->Iterations(1);

// One 1280 x 720 frame to YUV 4:2:0: the app's converter on one thread, and libswscale's bicubic
// path (what the app used before) on one thread.
std::vector<std::uint32_t> testFrame(int w, int h) {
  std::vector<std::uint32_t> px(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) px[std::size_t(y) * w + x] = 0xFF000000u | std::uint32_t(x * 7 & 0xFF) << 16 | std::uint32_t(y * 3 & 0xFF) << 8 | std::uint32_t((x ^ y) & 0xFF);
  }
  return px;
}

void BM_YuvConversion(benchmark::State& state) {
  const int w = 1280, h = 720;
  auto px = testFrame(w, h);
  rt::media::YuvConverter converter(w, h);
  rt::media::YuvPicturePtr picture;
  for (auto _ : state) picture = converter.convert(px.data(), w, h, w, std::move(picture));
}
BENCHMARK(BM_YuvConversion)->Unit(benchmark::kMillisecond);

void BM_YuvConversionBySwscale(benchmark::State& state) {
  const int w = 1280, h = 720;
  auto px = testFrame(w, h);
  SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_RGB32, w, h, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(sws, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  std::vector<std::uint8_t> y(std::size_t(w) * h), u(y.size() / 4), v(y.size() / 4);
  const std::uint8_t* src[1] = {reinterpret_cast<const std::uint8_t*>(px.data())};
  int srcStride[1] = {w * 4}, dstStride[3] = {w, w / 2, w / 2};
  std::uint8_t* dst[3] = {y.data(), u.data(), v.data()};
  for (auto _ : state) sws_scale(sws, src, srcStride, 0, h, dst, dstStride);
  sws_freeContext(sws);
}
BENCHMARK(BM_YuvConversionBySwscale)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
