#pragma once
// What the video flows share: a family set up as a parent would, and the ffmpeg tools that read
// back the file the app made.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/Application.hpp"
#include "app/abstract/FamilySession.hpp"
#include "hosts/headless/HeadlessHost.hpp"
#include "app/manager/FamilyDraft.hpp"
#include "app/manager/ScreenManager.hpp"
#include "runtime/core/Files.hpp"
#include "runtime/core/Image.hpp"

namespace videokit {

namespace fs = std::filesystem;

inline std::string fixture(const std::string& name) {
  return std::string(QUILLABY_SOURCE_DIR) + "/tests/fixtures/device/" + name;
}

// Screenshots and frames for a person to judge, beside the test program. The folder is made here:
// ffmpeg, which writes some of them, does not make it, and a shuffled run may reach those first.
inline fs::path shot(const std::string& name) {
  fs::path dir = fs::path(QUILLABY_BINARY_DIR) / "screenshots/video";
  fs::create_directories(dir);
  return dir / name;
}

// Standard output of a command; fails the test when the command fails.
inline std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) {
    ADD_FAILURE() << "cannot run " << command;
    return out;
  }
  char buf[1 << 16];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  int rc = ::pclose(pipe);
  EXPECT_EQ(rc, 0) << command;
  return out;
}

inline std::string shellArg(const fs::path& p) { return "'" + p.string() + "'"; }

// A recorded voice in the app's format (big-endian float32, mono, 44,100 Hz) made by ffmpeg from
// any input it reads: a WAV file, or one of its sources ("-f lavfi -i sine=...").
inline ByteBufferPtr voice(const std::string& ffmpegInput) {
  std::string raw = run("ffmpeg -nostdin -loglevel error " + ffmpegInput + " -ac 1 -ar 44100 -f f32be -");
  return std::make_shared<const ByteBuffer>(raw.begin(), raw.end());
}
inline ByteBufferPtr toneVoice(double hz, double seconds, double amplitude = 0.125) {
  std::ostringstream in;
  in << "-f lavfi -i 'aevalsrc=" << amplitude << "*sin(2*PI*" << hz << "*t):s=44100:d=" << seconds << "'";
  return voice(in.str());
}

// A fixture photo cut to a shape (centred crop, scaled to fill), with a square of one pure colour in
// its middle: inside every finger's window, so a frame tells the fingers apart. No name: plain grey,
// so the mark is the only pure colour in the picture.
inline rt::ImagePtr photo(const std::string& name, int width, int height, std::uint32_t mark) {
  auto bytes = name.empty() ? std::nullopt : rt::files::readFile(fixture(name));
  auto src = bytes ? rt::Image::decode(*bytes) : nullptr;
  if (name.empty()) src = std::make_shared<rt::Image>(width, height, false, 0xFF808080);
  if (!src) {
    ADD_FAILURE() << "cannot read " << name;
    return nullptr;
  }
  auto out = std::make_shared<rt::Image>(width, height, false);
  double s = std::max(double(width) / src->width(), double(height) / src->height());
  double ox = (src->width() - width / s) / 2, oy = (src->height() - height / s) / 2;
  std::vector<std::uint32_t> px(static_cast<std::size_t>(width) * height);
  int side = std::min(width, height) * 2 / 5;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      bool inMark = std::abs(x - width / 2) < side / 2 && std::abs(y - height / 2) < side / 2;
      px[static_cast<std::size_t>(y) * width + x] =
          inMark ? mark : src->getPixel32(static_cast<int>(ox + x / s), static_cast<int>(oy + y / s));
    }
  }
  out->setPixels(px);
  return out;
}

struct FingerSpec {
  std::string photo;
  int width, height;
  std::uint32_t mark;
  int type;
  ByteBufferPtr voice;  // null: no recorded voice
};

inline void setFamily(const std::vector<FingerSpec>& fingers, int hand, int background) {
  FamilyDraft& data = Application::instance().draft();
  for (std::size_t i = 0; i < fingers.size(); ++i) {
    const FingerSpec& f = fingers[i];
    data.setFingerNum(static_cast<int>(i) + 1);
    data.setFingerImage(photo(f.photo, f.width, f.height, f.mark));
    data.setFamilyMember(f.type);
    data.setFamilyMemberVoice(f.voice);
  }
  data.setHand(hand);
  data.setBackground(background);
}

// The stream and format fields ffprobe reports, as "<stream index>.<key>" and "format.<key>".
inline std::map<std::string, std::string> probe(const fs::path& file) {
  std::istringstream in(run("ffprobe -v error -show_entries stream=index,codec_name,width,height,r_frame_rate,"
                            "sample_rate,channels,nb_frames:format=duration -of flat " +
                            shellArg(file)));
  std::map<std::string, std::string> out;
  for (std::string line; std::getline(in, line);) {
    // streams.stream.0.codec_name="h264" / format.duration="86.850000"
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    if (key.starts_with("streams.stream.")) key = key.substr(15);
    out[key] = value;
  }
  return out;
}

// Decoded frames by index, RGB 8 bits per channel.
struct Frame {
  int width = 0, height = 0;
  std::string rgb;
  std::array<int, 3> at(int x, int y) const {
    auto i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
            static_cast<unsigned char>(rgb[i + 2])};
  }
  bool contains(double x, double y) const { return x >= 1 && y >= 1 && x < width - 1 && y < height - 1; }
  // The largest channel difference from a colour, over the 3 × 3 pixels around a point.
  int distance(double x, double y, std::uint32_t argb) const {
    int cx = static_cast<int>(x), cy = static_cast<int>(y), sum[3] = {0, 0, 0};
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        auto p = at(std::clamp(cx + dx, 0, width - 1), std::clamp(cy + dy, 0, height - 1));
        for (int c = 0; c < 3; ++c) sum[c] += p[c];
      }
    int want[3] = {static_cast<int>((argb >> 16) & 0xFF), static_cast<int>((argb >> 8) & 0xFF),
                   static_cast<int>(argb & 0xFF)};
    int worst = 0;
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(sum[c] / 9 - want[c]));
    return worst;
  }
  // How many pixels of a row through the point, either side of it, are close to the colour.
  int runWidth(double x, double y, std::uint32_t argb) const {
    int cy = static_cast<int>(y), n = 0;
    for (int step : {-1, 1}) {
      for (int cx = static_cast<int>(x) + (step > 0); cx >= 1 && cx < width - 1; cx += step) {
        if (distance(cx, cy, argb) >= 40) break;
        ++n;
      }
    }
    return n;
  }
  // The centre of the pixels close to a colour; none when there are none.
  std::optional<rt::Point> centroid(std::uint32_t argb) const {
    double sx = 0, sy = 0;
    long n = 0;
    int want[3] = {static_cast<int>((argb >> 16) & 0xFF), static_cast<int>((argb >> 8) & 0xFF),
                   static_cast<int>(argb & 0xFF)};
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        auto p = at(x, y);
        if (std::abs(p[0] - want[0]) < 40 && std::abs(p[1] - want[1]) < 40 && std::abs(p[2] - want[2]) < 40) {
          sx += x;
          sy += y;
          ++n;
        }
      }
    if (n == 0) return std::nullopt;
    return rt::Point{sx / n, sy / n};
  }
};

// The frames an ffmpeg select expression picks, in one run. The size asked for is the video's, or a
// smaller one that the frames are scaled to.
inline std::vector<Frame> selectedFrames(const fs::path& file, const std::string& select, int width, int height) {
  std::string raw = run("ffmpeg -nostdin -loglevel error -i " + shellArg(file) + " -vf \"select='" + select +
                        "',scale=" + std::to_string(width) + ":" + std::to_string(height) +
                        "\" -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -");
  std::vector<Frame> out;
  std::size_t size = static_cast<std::size_t>(width) * height * 3;
  for (std::size_t at = 0; at + size <= raw.size(); at += size) out.push_back({width, height, raw.substr(at, size)});
  return out;
}

// Frames by index, ascending.
inline std::vector<Frame> frames(const fs::path& file, const std::vector<int>& indices, int width, int height) {
  std::string select;
  for (int n : indices) select += (select.empty() ? "" : "+") + std::string("eq(n\\,") + std::to_string(n) + ")";
  return selectedFrames(file, select, width, height);
}

// Every step-th frame from the first: a whole video's worth without a long list of indices.
inline std::vector<Frame> everyFrame(const fs::path& file, int step, int width, int height) {
  return selectedFrames(file, "not(mod(n\\," + std::to_string(step) + "))", width, height);
}

// The sound track, mixed down to one channel.
inline std::vector<float> monoSound(const fs::path& file) {
  std::string raw = run("ffmpeg -nostdin -loglevel error -i " + shellArg(file) + " -ac 1 -ar 44100 -f f32le -");
  std::vector<float> out(raw.size() / 4);
  std::memcpy(out.data(), raw.data(), out.size() * 4);
  return out;
}

// Where the sound falls silent in [fromS, toS): the start, in seconds, of each 10 ms window whose RMS
// is under -80 dBFS. The song's music never gets that quiet (its quietest moments are near -70 dBFS):
// such a window is a hole in the sound track.
inline std::vector<double> silentWindowsS(const std::vector<float>& s, double fromS, double toS) {
  constexpr std::size_t kWindow = 441;
  constexpr double kFloor = 1e-4;
  std::vector<double> out;
  auto from = static_cast<std::size_t>(std::max(0.0, fromS) * 44100);
  auto to = std::min(s.size(), static_cast<std::size_t>(toS * 44100));
  for (std::size_t at = from; at + kWindow <= to; at += kWindow) {
    double sum = 0;
    for (std::size_t i = at; i < at + kWindow; ++i) sum += double(s[i]) * s[i];
    if (std::sqrt(sum / kWindow) < kFloor) out.push_back(static_cast<double>(at) / 44100);
  }
  return out;
}

// The frames that show the picture of the frame before them again: indices. A picture encoded again
// decodes within a few thousandths of a level of the one before (mean difference in luma, ffmpeg's
// YDIF); the least a moving scene of ours changes between frames is some tenths.
inline std::vector<int> repeatedFrames(const fs::path& file) {
  std::istringstream in(run("ffmpeg -nostdin -loglevel error -i " + shellArg(file) +
                            " -vf \"signalstats,metadata=print:key=lavfi.signalstats.YDIF:file=-\" -f null -"));
  std::vector<int> out;
  int n = -1;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("frame:")) ++n;
    auto at = line.find("YDIF=");
    if (at != std::string::npos && n > 0 && std::stod(line.substr(at + 5)) < 0.02) out.push_back(n);
  }
  return out;
}

// The largest sample of the sound track, either channel, as decoded (nothing clipped on the way).
inline float peakSample(const fs::path& file) {
  std::string raw = run("ffmpeg -nostdin -loglevel error -i " + shellArg(file) + " -f f32le -");
  float peak = 0;
  for (std::size_t i = 0; i + 4 <= raw.size(); i += 4) {
    float v;
    std::memcpy(&v, raw.data() + i, 4);
    peak = std::max(peak, std::abs(v));
  }
  return peak;
}

// How far the level falls where one piece of the song meets the next, in dB: the quietest 15 ms
// within 60 ms of the join (three 5 ms windows running, which is how long a dip lasts that one
// hears) against the median 5 ms level of the 400 ms around it. The music's own beats dip about
// 6 dB; a gap in the music, 10 dB or more.
inline double joinDipDb(const std::vector<float>& mono, std::size_t join) {
  constexpr std::ptrdiff_t kWindow = 44100 / 200;  // 5 ms
  auto level = [&](std::ptrdiff_t from, std::ptrdiff_t n) {
    double sum = 0;
    std::ptrdiff_t count = 0;
    for (std::ptrdiff_t i = std::max<std::ptrdiff_t>(0, from); i < from + n && i < std::ssize(mono); ++i, ++count)
      sum += double(mono[static_cast<std::size_t>(i)]) * mono[static_cast<std::size_t>(i)];
    return 10 * std::log10(std::max(1e-12, count ? sum / count : 0.0));
  };
  auto at = static_cast<std::ptrdiff_t>(join);
  std::vector<double> around;
  for (int k = -40; k < 40; ++k) around.push_back(level(at + k * kWindow, kWindow));
  std::nth_element(around.begin(), around.begin() + 40, around.end());
  double quietest = 0;
  for (int k = -27; k < 21; ++k) quietest = std::min(quietest, level(at + k * kWindow / 2, 3 * kWindow));
  return around[40] - quietest;
}

// What ffmpeg's EBU R128 meter says of [fromS, fromS + seconds) of a file's sound: integrated
// loudness in LUFS.
inline double lufs(const fs::path& file, double fromS, double seconds) {
  std::string out = run("ffmpeg -hide_banner -nostats -nostdin -ss " + std::to_string(fromS) + " -t " +
                        std::to_string(seconds) + " -i " + shellArg(file) +
                        " -vn -af ebur128 -f null - 2>&1 >/dev/null | grep -A1 'Integrated loudness' | tail -1");
  auto at = out.find("I:");
  return at == std::string::npos ? std::nan("") : std::stod(out.substr(at + 2));
}

// Power at one frequency over [fromS, toS), per sample (Goertzel).
inline double tonePower(const std::vector<float>& s, double hz, double fromS, double toS) {
  auto from = static_cast<std::size_t>(std::max(0.0, fromS) * 44100);
  auto to = std::min(s.size(), static_cast<std::size_t>(toS * 44100));
  if (to <= from) return 0;
  double k = 2 * std::cos(2 * M_PI * hz / 44100), s1 = 0, s2 = 0;
  for (std::size_t i = from; i < to; ++i) {
    double s0 = s[i] + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  double n = static_cast<double>(to - from);
  return (s1 * s1 + s2 * s2 - k * s1 * s2) / (n * n);
}

// Where a tone that sounds at toS began, at fromS or later: the first 5 ms window holding a quarter
// of the power it has over the 300 ms from toS.
inline std::optional<double> toneOnsetS(const std::vector<float>& s, double hz, double fromS, double toS) {
  double steady = tonePower(s, hz, toS, toS + 0.3);
  if (steady < 1e-5) return std::nullopt;
  for (double t = fromS; t < toS; t += 0.001) {
    if (tonePower(s, hz, t, t + 0.005) > 0.25 * steady) return t;
  }
  return std::nullopt;
}

// When a zoom that doubles a picture's scale over one second began, read off the video: the distance
// between two marks (each the only pixels of its colour) grows with the scale, so the scale of each
// frame of [first, first + count) against the distance at rest, extrapolated back to 1 along the
// frames that are clearly zooming. In milliseconds of video time; none when the marks are not seen.
inline std::optional<double> zoomStartMs(const fs::path& file, int width, int height, int first, int count,
                                         std::uint32_t markA, std::uint32_t markB, double restDistance) {
  std::vector<int> indices;
  for (int i = 0; i < count; ++i) indices.push_back(first + i);
  auto decoded = frames(file, indices, width, height);
  double sum = 0;
  int n = 0;
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    auto a = decoded[i].centroid(markA), b = decoded[i].centroid(markB);
    if (!a || !b) continue;
    double scale = std::hypot(a->x - b->x, a->y - b->y) / restDistance;
    if (scale < 1.1 || scale > 1.9) continue;
    sum += (first + static_cast<double>(i)) * 50 - (scale - 1) * 1000;
    ++n;
  }
  if (n < 3) return std::nullopt;
  return sum / n;
}

}  // namespace videokit
