// Frame-by-frame encoding of a 90 s video against the ffmpeg command line encoding the same raw frames
// and sound with the same settings, in the same run. Run with --benchmark_repetitions=5 for medians.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "runtime/core/Loop.hpp"
#include "runtime/media/Mp4Writer.hpp"
#include "runtime/media/VideoEncoder.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
// 1790 frames at 20 a second last 89.5 s, a little less than the 90 s of sound.
constexpr int kWidth = 640, kHeight = 360, kFrames = 1790, kFps = 20;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A picture that changes every frame: a window panning over a large patterned canvas, like a moving
// stage, cheap enough that making it does not weigh on either side of the comparison.
constexpr int kPad = 256;
// Built on the first call and kept. It is kPad larger than a frame each way, which is the room the
// window pans in.
const std::vector<std::uint32_t>& canvas() {
  static const std::vector<std::uint32_t> c = [] {
    std::vector<std::uint32_t> px(static_cast<std::size_t>(kWidth + kPad) * (kHeight + kPad));
    for (int y = 0; y < kHeight + kPad; ++y) {
      for (int x = 0; x < kWidth + kPad; ++x) {
        auto r = static_cast<std::uint32_t>(128 + 120 * std::sin(x * 0.031 + y * 0.017));
        auto g = static_cast<std::uint32_t>(128 + 120 * std::sin(y * 0.043));
        auto b = static_cast<std::uint32_t>(((x / 40 + y / 40) % 2) ? 220 : 40);
        px[static_cast<std::size_t>(y) * (kWidth + kPad) + static_cast<std::size_t>(x)] = 0xFF000000u | r << 16 | g << 8 | b;
      }
    }
    return px;
  }();
  return c;
}

void drawFrame(int n, std::vector<std::uint32_t>& px) {
  const auto& c = canvas();
  // Both offsets stay within 0 to 255, so the lowest row read is 255 + 359 = 614 of the canvas's
  // 616. Frame 100 starts at x = 300 % 256 = 44 and y = 200.
  int ox = (n * 3) % kPad, oy = (n * 2) % kPad;
  for (int y = 0; y < kHeight; ++y) {
    const std::uint32_t* row = c.data() + static_cast<std::size_t>(y + oy) * (kWidth + kPad) + ox;
    std::copy(row, row + kWidth, px.data() + static_cast<std::size_t>(y) * kWidth);
  }
}

std::vector<float> soundTrack() {
  // Interleaved stereo: 3,969,000 sample pairs, the left value at 2 * i and the right one after
  // it.
  std::vector<float> s(static_cast<std::size_t>(90 * 44100) * 2);
  for (std::size_t i = 0; i < s.size() / 2; ++i) {
    double t = static_cast<double>(i) / 44100;
    s[2 * i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * (220 + 20 * std::sin(t)) * t));
    s[2 * i + 1] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 330 * t + std::sin(3 * t)));
  }
  return s;
}

// A line of /proc/self/status, in kB: "VmHWM:" (peak resident memory) or "VmRSS:" (now).
long statusKb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == field) {
      in >> value;
      return value;
    }
    // Drops the rest of a line whose first word is not the field, so that a value is not taken for
    // a name. A field that is not found gives 0.
    in.ignore(1 << 12, '\n');
  }
  return 0;
}

// Writing 5 has the kernel set VmHWM back to the present resident size, so that a later reading
// leaves out earlier peaks.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Holds the same sound in the two forms the comparison needs: an rt::Sound for the encoder and raw
// floats on disk for ffmpeg. The process id in the folder's name keeps concurrent runs apart.
struct Fixture {
  fs::path dir = fs::temp_directory_path() / ("quillaby-bench-" + std::to_string(::getpid()));
  std::vector<float> track = soundTrack();
  rt::SoundPtr sound;
  Fixture() {
    fs::create_directories(dir);
    sound = rt::Sound::fromInterleaved(track, 2);
    // The temporary stream closes at the end of this statement, so the track is fully written
    // before ffmpeg opens it.
    std::ofstream(dir / "track.f32", std::ios::binary)
        .write(reinterpret_cast<const char*>(track.data()), static_cast<std::streamsize>(track.size() * sizeof(float)));
  }
  ~Fixture() { fs::remove_all(dir); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The same frames through the ffmpeg command line with the encoder's settings.
double ffmpegSeconds() {
  Fixture& fx = fixture();
  // The raw input format must match drawFrame(): bgra is 0xAARRGGBB as a little-endian machine
  // stores it. -shortest ends the file with the picture, and the log takes the -benchmark report
  // that ffmpegPeakMb() reads.
  std::string cmd = "ffmpeg -hide_banner -nostats -v info -y -f rawvideo -pix_fmt bgra -s " + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                    " -r " + std::to_string(kFps) + " -i - -f f32le -ar 44100 -ac 2 -i '" + (fx.dir / "track.f32").string() +
                    "' " + rt::media::ffmpegOutputOptions({}) + " -shortest -benchmark '" + (fx.dir / "cli.mp4").string() + "' 2>'" +
                    (fx.dir / "cli.log").string() + "'";
  std::vector<std::uint32_t> px(static_cast<std::size_t>(kWidth) * kHeight);
  // Taken before popen, so that the start of the ffmpeg process counts.
  auto t0 = Clock::now();
  FILE* pipe = ::popen(cmd.c_str(), "w");
  if (!pipe) return -1;
  for (int n = 0; n < kFrames; ++n) {
    drawFrame(n, px);
    std::fwrite(px.data(), sizeof(std::uint32_t), px.size(), pipe);
  }
  // pclose waits for ffmpeg to exit, so the time also covers the frames it still had to encode
  // after the last write.
  int rc = ::pclose(pipe);
  return rc == 0 ? secondsSince(t0) : -1;
}

// ffmpeg's own report of its peak memory ("bench: maxrss=…KiB").
double ffmpegPeakMb() {
  std::ifstream in(fixture().dir / "cli.log");
  std::string word;
  while (in >> word) {
    // For "maxrss=204800KiB" the number starts at character 7, stod stops at the K, and the result
    // is 200. The log must come from an ffmpegSeconds() call made before.
    if (word.rfind("maxrss=", 0) == 0) return std::stod(word.substr(7)) / 1024;
  }
  return -1;
}

void BM_FrameByFrame90s(benchmark::State& state) {
  Fixture& fx = fixture();
  rt::Loop loop;
  rt::AppLife life;
  rt::VideoEncoder enc(life);
  enc.setWorkDir(fx.dir / "work");
  int encoded = 0;
  // Counts over all iterations, which is why each one waits for a count one higher than it found.
  enc.on("status", [&](rt::Event& e) { encoded += e.code == "encoded"; });
  std::vector<std::uint32_t> px(static_cast<std::size_t>(kWidth) * kHeight);
  for (auto _ : state) {
    resetPeak();
    // The resident size before encoding, taken off the peak below to leave what the encoding
    // added.
    long before = statusKb("VmRSS:");
    auto t0 = Clock::now();
    enc.start({kWidth, kHeight, kFps}, "audioStereo", false);
    enc.addAudio(fx.sound);
    for (int n = 0; n < kFrames; ++n) {
      drawFrame(n, px);
      enc.addVideoFrame(px);
    }
    auto tFinish = Clock::now();
    // Read before finish(), so that an event sent from within that call would count too.
    int want = encoded + 1;
    enc.finish();
    loop.runUntil([&] { return encoded >= want; }, 60000);
    double ours = secondsSince(t0);
    double finishMs = secondsSince(tFinish) * 1000;
    long peak = statusKb("VmHWM:");
    // Runs after our time and peak have been taken, so it adds to neither.
    double cli = ffmpegSeconds();
    state.SetIterationTime(ours);
    state.counters["ours_s"] = ours;
    state.counters["ffmpeg_s"] = cli;
    // Below 1 the encoder is faster than the command line; a failed ffmpeg run gives -1 and so a
    // negative ratio.
    state.counters["ratio"] = ours / cli;
    state.counters["finish_to_encoded_ms"] = finishMs;
    state.counters["peak_rss_MB"] = static_cast<double>(peak) / 1024;
    state.counters["encoder_peak_MB"] = static_cast<double>(peak - before) / 1024;
    // Seconds of video per second of work: 89.5 s encoded in 10 s gives 8.95.
    state.counters["faster_than_real_time"] = kFrames / double(kFps) / ours;
    state.counters["ffmpeg_peak_rss_MB"] = ffmpegPeakMb();
  }
  state.counters["nproc"] = std::thread::hardware_concurrency();
}
// Manual time makes the benchmark report the value given to SetIterationTime, without the ffmpeg
// run that shares the iteration.
BENCHMARK(BM_FrameByFrame90s)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
