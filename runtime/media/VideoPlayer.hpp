#pragma once
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "runtime/core/Events.hpp"
#include "runtime/core/Image.hpp"
#include "runtime/core/Loop.hpp"
#include "runtime/media/Sound.hpp"
#include "runtime/media/VideoFile.hpp"

namespace rt {

// A made video played back on the stage: its pictures drawn into one image (shown by a Picture), its
// sound through the output, both on the loop's clock. Pictures are decoded ahead on a thread of the
// player's own, which only fills a queue: it never reaches the loop, so it may outlive nothing.
// Dispatches "change" when the picture or the position moves and "complete" at the end.
class VideoPlayer : public EventDispatcher, public std::enable_shared_from_this<VideoPlayer> {
 public:
  // Opens the file and shows its first picture fitted into width x height; null with *error set when
  // it cannot.
  static std::shared_ptr<VideoPlayer> open(const std::filesystem::path& file, int width, int height, std::string* error);
  ~VideoPlayer() override;

  const std::shared_ptr<Image>& image() const { return _image; }
  double durationMs() const { return _file->durationMs(); }
  double positionMs() const;
  bool isPlaying() const { return _playing; }
  // From where it stands; from the start again once it has ended.
  void play();
  void pause();
  // The pictures the queue has lost to a late tick since opening (drawn late, never out of order).
  int framesSkipped() const { return _skipped; }

 private:
  VideoPlayer(std::unique_ptr<VideoFile> file, std::shared_ptr<Sound> sound, VideoFile::Frame first);
  void startDecoding();
  void decodeLoop();
  void restartDecoding();
  void tick();
  void show(const Image& picture);

  std::unique_ptr<VideoFile> _file;
  std::shared_ptr<Sound> _sound;  // null for a video without sound
  std::shared_ptr<Image> _image;
  std::shared_ptr<SoundChannel> _channel;
  Timer _ticks;
  bool _playing = false;
  double _startedAtMs = 0, _fromMs = 0, _shownMs = 0;
  int _skipped = 0;

  // Between the loop and the decoding thread.
  static constexpr std::size_t kAhead = 6;
  std::mutex _mutex;
  std::condition_variable _wake;
  std::deque<VideoFile::Frame> _queue;
  bool _ended = false, _rewind = false, _quit = false;
  std::thread _decoder;
};

}  // namespace rt
