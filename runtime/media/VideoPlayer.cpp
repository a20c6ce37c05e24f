/*
 * Plays a video by the loop's clock, with a decoding thread filling a short queue and a timer tick
 * taking out the pictures that are due. The newest due picture is copied into the one image on
 * show. The position is not counted in ticks but worked out from the loop time since play() plus
 * the offset saved at the last pause. The mutex guards the queue and the ended, rewind and quit
 * flags, and one condition variable wakes both sides.
 */
#include "runtime/media/VideoPlayer.hpp"

#include <cairo.h>

#include <algorithm>
#include <cstring>

#include "runtime/core/Log.hpp"

namespace rt {

std::shared_ptr<VideoPlayer> VideoPlayer::open(const std::filesystem::path& file, int width, int height, std::string* error) {
  auto video = VideoFile::open(file, width, height, error);
  if (!video) return nullptr;
  VideoFile::Frame first;
  std::string why;
  // The first picture and the sound are read before the thread starts, because from then on the
  // decoding thread alone moves through the file. A video without a first picture is refused; one
  // without sound still plays.
  if (!video->next(first, &why)) {
    if (error) *error = why.empty() ? "no picture in the video" : why;
    return nullptr;
  }
  std::string soundError;
  auto sound = video->readSound(&soundError);
  if (!sound) rt::log("Video player:", file.string(), "plays without sound:", soundError);
  std::shared_ptr<VideoPlayer> player(new VideoPlayer(std::move(video), std::move(sound), std::move(first)));
  player->startDecoding();
  return player;
}

VideoPlayer::VideoPlayer(std::unique_ptr<VideoFile> file, std::shared_ptr<Sound> sound, VideoFile::Frame first)
    : _file(std::move(file)), _sound(std::move(sound)), _image(std::move(first.image)) {}

// The flag is set under the lock so the thread cannot miss it between its check and its sleep.
// Joining comes before the members go, as the thread uses the file and queue until it returns.
VideoPlayer::~VideoPlayer() {
  if (_channel) _channel->stop();
  {
    std::lock_guard lock(_mutex);
    _quit = true;
  }
  _wake.notify_all();
  if (_decoder.joinable()) _decoder.join();
}

void VideoPlayer::startDecoding() {
  _decoder = std::thread([this] { decodeLoop(); });
}

void VideoPlayer::decodeLoop() {
  for (;;) {
    {
      std::unique_lock lock(_mutex);
      _wake.wait(lock, [&] { return _quit || _rewind || (!_ended && _queue.size() < kAhead); });
      if (_quit) return;
      // The rewind happens on this thread, between two decodes, so the reader is never moved
      // during one. If it fails, the video counts as ended.
      if (_rewind) {
        _rewind = false;
        _queue.clear();
        _ended = !_file->rewind();
      }
      if (_ended) continue;
    }
    VideoFile::Frame frame;
    std::string why;
    // Decoding runs without the lock, so a tick can take pictures meanwhile.
    bool got = _file->next(frame, &why);
    if (!why.empty()) rt::log("Video player: stops early:", why);
    {
      std::lock_guard lock(_mutex);
      // A rewind asked while this frame decoded makes it stale.
      if (_rewind) continue;
      if (got) {
        _queue.push_back(std::move(frame));
      } else {
        // Damage ends the video just as its real end does; pictures already queued still show.
        _ended = true;
      }
    }
    _wake.notify_all();
  }
}

void VideoPlayer::restartDecoding() {
  {
    std::lock_guard lock(_mutex);
    _rewind = true;
    // Cleared here and not left to the thread: a tick coming first would otherwise see an ended,
    // empty queue and complete at once.
    _ended = false;
    _queue.clear();
  }
  _wake.notify_all();
}

double VideoPlayer::positionMs() const {
  if (!_playing) return _fromMs;
  // Started at loop time 5000 from 2000, the position at loop time 5400 is 2400.
  return std::min(durationMs(), _fromMs + (rt::loop().now() - _startedAtMs));
}

void VideoPlayer::play() {
  if (_playing) return;
  if (_fromMs >= durationMs()) {
    _fromMs = 0;
    _shownMs = -1;
    restartDecoding();
  }
  _playing = true;
  _startedAtMs = rt::loop().now();
  if (_sound) {
    // At 44,100 Hz, 1500 ms is sample frame 66,150, or float 132,300 in the stereo data. The
    // minimum covers sound shorter than the pictures.
    auto from = std::min(_sound->frames(), static_cast<std::size_t>(_fromMs * kSampleRate / 1000.0));
    auto rest = _sound->samples().subspan(from * 2);
    _channel = Sound::fromInterleaved(std::vector<float>(rest.begin(), rest.end()), 2)->play();
  }
  // A weak pointer, so the running timer does not keep the player alive.
  std::weak_ptr<VideoPlayer> weak = weak_from_this();
  _ticks = Timer::every(1000.0 / std::max(1.0, _file->frameRate()), [weak] {
    if (auto self = weak.lock()) self->tick();
  });
  dispatch("change");
}

void VideoPlayer::pause() {
  if (!_playing) return;
  // Read while still playing, as afterwards positionMs() returns only the saved offset.
  _fromMs = positionMs();
  _playing = false;
  _ticks.stop();
  if (_channel) _channel->stop();
  _channel.reset();
  dispatch("change");
}

void VideoPlayer::tick() {
  double now = positionMs();
  VideoFile::Frame latest;
  bool drained = false;
  {
    std::unique_lock lock(_mutex);
    // Under a virtual clock the decoder is waited for, so that a picture shows at its time whatever
    // the machine is doing; a real clock never waits and shows what is there.
    if (rt::loop().clockKind() == Loop::ClockKind::Virtual) {
      _wake.wait(lock, [&] { return _ended || _queue.size() >= kAhead || (!_queue.empty() && _queue.back().ms > now); });
    }
    // Only the newest due picture is kept: with 0, 40, 80 and 120 queued at 90, picture 80 shows,
    // two count as skipped and 120 waits.
    while (!_queue.empty() && _queue.front().ms <= now) {
      if (latest.image) ++_skipped;
      latest = std::move(_queue.front());
      _queue.pop_front();
    }
    drained = _ended && _queue.empty();
  }
  _wake.notify_all();
  if (latest.image) {
    show(*latest.image);
    _shownMs = latest.ms;
  }
  if (now >= durationMs() || (drained && now >= _shownMs)) {
    pause();
    // Set after pause(), which stores the current position; standing at the full duration makes
    // the next play() start over.
    _fromMs = durationMs();
    dispatch("complete");
    return;
  }
  dispatch("change");
}

void VideoPlayer::show(const Image& picture) {
  cairo_surface_t* from = picture.surface();
  cairo_surface_t* to = _image->surface();
  cairo_surface_flush(to);
  // One block copy is enough because both images come from the same reader and share size and
  // stride.
  std::memcpy(cairo_image_surface_get_data(to), cairo_image_surface_get_data(from),
              static_cast<std::size_t>(cairo_image_surface_get_stride(to)) * static_cast<std::size_t>(_image->height()));
  _image->markDirty();
}

}  // namespace rt
