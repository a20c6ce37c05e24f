#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "runtime/core/Image.hpp"
#include "runtime/media/Sound.hpp"

namespace rt {

// A made MP4 read back: its whole sound track at once, its pictures one after another, scaled to fit
// the size they are shown at, keeping their shape. Not thread-safe: one thread uses one reader.
class VideoFile {
 public:
  // Bounds a video of ours keeps well inside; anything beyond them is refused before it is decoded.
  static constexpr int kMaxSide = 4096;
  static constexpr double kMaxSeconds = Sound::kMaxSeconds;

  // Null with *error set when the file cannot be opened or is not a video of ours (H.264 pictures,
  // optionally AAC or other sound) within the bounds.
  static std::unique_ptr<VideoFile> open(const std::filesystem::path& file, int width, int height, std::string* error);
  ~VideoFile();
  VideoFile(const VideoFile&) = delete;
  VideoFile& operator=(const VideoFile&) = delete;

  double durationMs() const { return _durationMs; }
  double frameRate() const { return _fps; }
  int width() const { return _width; }
  int height() const { return _height; }

  // The whole sound track at 44,100 Hz stereo; null where the file has none. Reads the file once more.
  std::shared_ptr<Sound> readSound(std::string* error);

  struct Frame {
    double ms = 0;  // when it shows
    std::shared_ptr<Image> image;
  };
  // The next picture in order, opaque, at the reader's size; false at the end or on damage (*error).
  bool next(Frame& frame, std::string* error);
  // Back to the first picture.
  bool rewind();

 private:
  struct Impl;
  explicit VideoFile(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> _impl;
  double _durationMs = 0, _fps = 20;
  int _width = 0, _height = 0;
};

}  // namespace rt
