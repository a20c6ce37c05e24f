/*
 * Gives the media tests their tools: temporary files, made-up sounds and frames, and ways to
 * measure what an encoder wrote. Files are examined by running ffmpeg or ffprobe through run() and
 * reading their standard output, so both must be on the path. Failures come back as empty or
 * negative values rather than exceptions in most helpers, which leaves the test to assert on them.
 * Audio is handled as floats at 44,100 Hz, interleaved when stereo, and times are turned into
 * frame indexes before channels are counted.
 */
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "runtime/core/Loop.hpp"
#include "runtime/media/Sound.hpp"
#include "runtime/media/VideoEncoder.hpp"

namespace mediatest {

namespace fs = std::filesystem;

// Owns a new directory for as long as it lives. Pass it by reference: a copy would delete the same
// directory when it is destroyed.
struct TempDir {
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "quillaby-media-test-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so it needs the string's own writable buffer.
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path, ec);
  }
  fs::path operator/(const std::string& name) const { return path / name; }
  fs::path path;
};

// Single quotes keep spaces and shell characters in a path literal. The path itself must not
// contain a single quote.
inline std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

// Runs a command of ours (fixed tools, our own temporary paths); its standard output, or nothing on failure.
inline std::optional<std::string> run(const std::string& cmd) {
  // In a pipeline the added redirect covers just the last command. Earlier ones keep their own
  // stderr.
  FILE* f = ::popen((cmd + " 2>/dev/null").c_str(), "r");
  if (!f) return std::nullopt;
  std::string out;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  // The shell reports the status of a pipeline's last command, so a failure further left does not
  // show here.
  if (::pclose(f) != 0) return std::nullopt;
  return out;
}

inline nlohmann::json probe(const fs::path& file) {
  // -count_frames makes ffprobe decode the streams and report how many frames it really read.
  auto out = run("ffprobe -v error -count_frames -show_streams -show_format -of json " + quote(file));
  if (!out) return {};
  // With exceptions off, bad JSON gives a discarded value. Like the null returned above, it has no
  // "streams", so stream() answers nullptr for it.
  return nlohmann::json::parse(*out, nullptr, false);
}

// The result points into info, which must outlive it; don't pass a temporary.
inline const nlohmann::json* stream(const nlohmann::json& info, const std::string& type) {
  if (!info.contains("streams")) return nullptr;
  for (const auto& s : info["streams"]) {
    if (s.value("codec_type", "") == type) return &s;
  }
  return nullptr;
}

// The decoded sound track, stereo at 44,100 Hz, interleaved.
inline std::vector<float> decodeAudio(const fs::path& file) {
  auto out = run("ffmpeg -v error -i " + quote(file) + " -map 0:a -f f32le -ac 2 -ar 44100 -");
  std::vector<float> s;
  if (!out) return s;
  s.resize(out->size() / sizeof(float));
  std::memcpy(s.data(), out->data(), s.size() * sizeof(float));
  return s;
}

// The mean brightness (0 to 255) of each decoded video frame.
inline std::vector<int> frameBrightness(const fs::path& file) {
  // Scaling to 1x1 with area averaging leaves one grey byte per frame, so the output's length is
  // also the number of frames.
  auto out = run("ffmpeg -v error -i " + quote(file) + " -map 0:v -vf scale=1:1:flags=area,format=gray -f rawvideo -");
  std::vector<int> v;
  if (out) {
    for (unsigned char c : *out) v.push_back(c);
  }
  return v;
}

// Seconds of the first stereo frame from `fromSec` on whose left or right channel passes the level.
inline double firstLoud(const std::vector<float>& stereo, double fromSec, float level, int channel = -1) {
  // Seconds become whole frames before doubling, so i is always even and on a left sample: 0.5 s
  // gives 22050 * 2 = 44100. Channel 0 tests the left, 1 the right, and a negative one either; -1
  // means nothing was loud enough.
  for (auto i = static_cast<std::size_t>(fromSec * 44100) * 2; i + 1 < stereo.size(); i += 2) {
    bool l = std::fabs(stereo[i]) > level, r = std::fabs(stereo[i + 1]) > level;
    if ((channel == 0 && l) || (channel == 1 && r) || (channel < 0 && (l || r))) return static_cast<double>(i / 2) / 44100;
  }
  return -1;
}

// Root mean square of one channel (0 or 1) from fromSec up to but not including toSec, cut short
// at the end of the track. An empty range gives 0, not a division by zero.
inline double rms(const std::vector<float>& stereo, double fromSec, double toSec, int channel) {
  double sum = 0;
  std::size_t n = 0;
  for (auto i = static_cast<std::size_t>(fromSec * 44100); i < static_cast<std::size_t>(toSec * 44100) && 2 * i + 1 < stereo.size(); ++i) {
    double x = stereo[2 * i + static_cast<std::size_t>(channel)];
    sum += x * x;
    ++n;
  }
  return n ? std::sqrt(sum / static_cast<double>(n)) : 0;
}

// A short full-scale burst: easy to find in a decoded track.
inline rt::SoundPtr click(double ms = 10) {
  std::vector<float> s(static_cast<std::size_t>(ms * 44.1));
  // A square wave with a period of 20 samples, 2205 Hz. 10 ms makes 441 samples.
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = (i % 20 < 10) ? 0.9f : -0.9f;
  return rt::Sound::fromSamples(std::move(s));
}

// A sine on one side of a stereo sound, silence on the other.
inline rt::SoundPtr toneOn(int channel, double hz, double seconds) {
  auto frames = static_cast<std::size_t>(seconds * 44100);
  std::vector<float> s(frames * 2, 0.0f);
  for (std::size_t i = 0; i < frames; ++i) s[2 * i + static_cast<std::size_t>(channel)] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 44100));
  return rt::Sound::fromInterleaved(std::move(s), 2);
}

// Writes a WAV with a plain 44-byte header. Samples are interleaved and should lie within -1 to 1;
// bits is 8, 16 or 32, and rate only labels the data, with no resampling.
inline void writeWav(const fs::path& path, const std::vector<float>& samples, int channels, int rate, int bits) {
  std::vector<unsigned char> data;
  // WAV numbers are little-endian, so the low byte goes first: 44100 (0xAC44) in 4 bytes is 44 AC
  // 00 00.
  auto put = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) data.push_back(static_cast<unsigned char>(v >> (8 * i)));
  };
  // Format 3 is IEEE float, 1 is integer PCM.
  int format = bits == 32 ? 3 : 1;
  std::uint32_t dataBytes = static_cast<std::uint32_t>(samples.size()) * static_cast<std::uint32_t>(bits / 8);
  data.insert(data.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the data.
  put(36 + dataBytes, 4);
  data.insert(data.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put(16, 4);
  put(static_cast<std::uint32_t>(format), 2);
  put(static_cast<std::uint32_t>(channels), 2);
  put(static_cast<std::uint32_t>(rate), 4);
  put(static_cast<std::uint32_t>(rate * channels * bits / 8), 4);
  put(static_cast<std::uint32_t>(channels * bits / 8), 2);
  put(static_cast<std::uint32_t>(bits), 2);
  data.insert(data.end(), {'d', 'a', 't', 'a'});
  put(dataBytes, 4);
  for (float f : samples) {
    if (bits == 32) {
      put(std::bit_cast<std::uint32_t>(f), 4);
    } else if (bits == 16) {
      put(static_cast<std::uint16_t>(static_cast<std::int16_t>(f * 32767)), 2);
    } else {
      // 8-bit WAV samples are unsigned around 128: -1 becomes 1, 0 becomes 128 and 1 becomes 255.
      put(static_cast<std::uint8_t>(128 + f * 127), 1);
    }
  }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Every status code an encoder reports, in order.
struct Statuses {
  // The listener captures this, so the object must not be copied or moved while it listens.
  explicit Statuses(rt::VideoEncoder& e) : encoder(e) {
    listeners.add(e, "status", [this](rt::Event& ev) { codes.push_back(ev.code); });
  }
  std::size_t count(const std::string& code) const { return static_cast<std::size_t>(std::count(codes.begin(), codes.end(), code)); }
  // Waits, in wall time, for the n-th status of that code (the worker posts it).
  bool waitFor(const std::string& code, std::size_t n = 1, double timeoutMs = 60000) {
    // n counts from this object's creation, not from the call, so waiting for a second status of a
    // code needs n = 2.
    return rt::loop().runUntil([&] { return count(code) >= n; }, timeoutMs);
  }
  rt::VideoEncoder& encoder;
  rt::Listeners listeners;
  std::vector<std::string> codes;
};

inline std::vector<std::uint32_t> solidFrame(int w, int h, std::uint32_t argb) {
  return std::vector<std::uint32_t>(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), argb);
}

// ffprobe writes times such as durations as JSON strings, hence the stod. A missing key gives -1.
inline double seconds(const nlohmann::json& j, const char* key) {
  return j.contains(key) ? std::stod(j[key].get<std::string>()) : -1;
}

}  // namespace mediatest
