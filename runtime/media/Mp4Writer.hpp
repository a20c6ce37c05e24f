#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace rt::media {

struct YuvPicture;

// FFmpeg's own messages: errors go to rt::log, the chatter is dropped. Safe to call often.
void routeFfmpegLog();
// FFmpeg's text for one of its error codes.
std::string averr(int code);

// What every video is made with; the benchmark hands the same values to the ffmpeg command line.
struct Mp4Settings {
  int width = 0;  // even
  int height = 0;
  int fps = 20;
  int channels = 2;
  int videoBitRate = 1'000'000;
  int audioBitRate = 64'000;
  int keyFrameInterval = 20;
  const char* preset = "superfast";
  const char* aacCoder = "fast";  // the default search costs three times as long for little gain at this rate
};

// The video bit rate for a picture of this size and frame rate: the bits per pixel that 1 Mbit/s gives
// 1280 × 720 at 20 frames a second, so a bigger picture keeps that quality, never under 1 Mbit/s and at
// most 16 Mbit/s.
int videoBitRateFor(int width, int height, int fps);

// The ffmpeg command line's output options that encode as Mp4Writer does with these settings.
std::string ffmpegOutputOptions(const Mp4Settings& settings);

// H.264 (libx264) and AAC into an MP4 with its index at the front. Not thread-safe: one thread uses it.
// Every call returns false with *error on failure; after a failure only abort() is useful.
class Mp4Writer {
 public:
  Mp4Writer();
  ~Mp4Writer();
  Mp4Writer(const Mp4Writer&) = delete;
  Mp4Writer& operator=(const Mp4Writer&) = delete;

  bool open(const std::string& path, const Mp4Settings& settings, std::string* error);
  // One frame: a picture of the video's size from YuvConverter, kept (not copied) for repeats.
  bool addPicture(const YuvPicture& picture, std::string* error);
  // The last frame once more.
  bool repeatFrame(std::string* error);
  // Interleaved float samples at 44,100 Hz with the video's channel count.
  bool addAudio(std::span<const float> samples, std::string* error);
  // Flushes both encoders and writes the index; the file is complete when this returns true.
  bool finish(std::string* error);
  // Closes the file as it is (the caller deletes it).
  void abort();

  std::int64_t framesWritten() const;

 private:
  struct State;
  std::unique_ptr<State> _s;
};

}  // namespace rt::media
