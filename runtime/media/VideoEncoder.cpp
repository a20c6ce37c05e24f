#include "runtime/media/VideoEncoder.hpp"

#include <cairo.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "runtime/core/Files.hpp"
#include "runtime/core/Log.hpp"
#include "runtime/core/Loop.hpp"
#include "runtime/media/Gallery.hpp"
#include "runtime/media/Mp4Writer.hpp"
#include "runtime/media/RecordingLeftovers.hpp"
#include "runtime/media/YuvConverter.hpp"

namespace rt {
namespace fs = std::filesystem;

namespace {

// Sound may be placed a little before the video time it is handed over at (the mixer's stream
// comes after its picture; a piece starts where the one before it ended): this much is kept open.
constexpr double kHoldBackMs = 1000;

struct Item {
  enum Kind { Frame, Repeat, Audio, Finish } kind;
  explicit Item(Kind k = Finish, std::int64_t n = 0) : kind(k), repeats(n) {}
  std::vector<std::uint32_t> pixels;
  ImagePtr drawn;  // a frame drawn straight into one of the session's images, in place of pixels
  int width = 0, height = 0, stride = 0;
  std::int64_t repeats = 0;
  std::vector<float> audio;
};

// One recording: its file, its worker and the queue in between. The loop-thread fields are touched only
// by the loop thread; the queue is shared under the mutex.
struct Session {
  media::Mp4Settings settings;
  bool realtime = false;
  std::shared_ptr<LoopPoster> loop;  // the worker's way back; the loop may go before the worker ends
  // The worker writes to part and renames it to done after the writer has finished, so an
  // incomplete video does not appear under the final name.
  fs::path part, done;
  // The size callers must deliver, which may be odd; settings holds it rounded down to even
  // numbers. A 101 × 75 source makes a 100 × 74 video.
  int srcWidth = 0, srcHeight = 0;
  media::Mp4Writer writer;
  std::unique_ptr<media::YuvConverter> converter;  // the worker's

  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Item> queue;
  std::size_t framesQueued = 0;
  // Pixel buffers the worker is done with, for the next frames: no allocation per frame.
  std::vector<std::vector<std::uint32_t>> spare;
  std::vector<ImagePtr> spareImages;  // likewise, the images frames are drawn into
  bool cancelled = false;
  std::thread worker;
  OwedAnswer finished;  // from finish() until the worker posts how the file ended

  // Loop thread.
  double startMs = 0;
  std::int64_t frames = 0;  // video frames handed over so far
  // The sound track not yet handed over, from audioBase on: whole pieces, mixed in only as they are
  // handed over (a long piece costs no copy), and the mixer's stream, already mixed.
  struct Piece {
    SoundPtr sound;
    // In audio frames from the start of the recording. It may lie ahead of the video, or before
    // audioBase when the sound came late.
    std::int64_t start;
  };
  std::vector<Piece> pieces;
  std::vector<float> audio;
  // Floats at the front of audio that were already handed over. The float at this index belongs to
  // audio frame audioBase, and mixStream() and release() both rely on that.
  std::size_t audioOffset = 0;
  std::int64_t audioBase = 0;
  bool lateLogged = false, dropLogged = false;

  std::int64_t audioFramesAt(std::int64_t videoFrames) const {
    return videoFrames * kSampleRate / settings.fps;
  }
  void giveBack(Item& item) {
    std::lock_guard lock(mutex);
    if (item.drawn) spareImages.push_back(std::move(item.drawn));
    else spare.push_back(std::move(item.pixels));
  }
  // A frame item taking over an image drawn for it.
  Item frame(ImagePtr drawn) {
    Item item(Item::Frame);
    cairo_surface_flush(drawn->surface());
    item.width = drawn->width() & ~1;
    item.height = drawn->height() & ~1;
    item.stride = cairo_image_surface_get_stride(drawn->surface()) / 4;
    item.drawn = std::move(drawn);
    return item;
  }
  // A frame item holding one copy of width × height pixels read from rows of `stride` pixels. The
  // conversion to YUV is left to the worker, so a slow moment of the converter's threads on a busy
  // machine holds up the queue, not the drawing of the next frame.
  Item frame(const std::uint32_t* data, int stride, int width, int height) {
    Item item(Item::Frame);
    {
      std::lock_guard lock(mutex);
      if (!spare.empty()) {
        item.pixels = std::move(spare.back());
        spare.pop_back();
      }
    }
    item.pixels.assign(data, data + static_cast<std::size_t>(stride) * static_cast<std::size_t>(height));
    item.width = width & ~1;
    item.height = height & ~1;
    item.stride = stride;
    return item;
  }
  Item frame(const Image& image) {
    cairo_surface_t* surf = image.surface();
    cairo_surface_flush(surf);
    return frame(reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surf)),
                 cairo_image_surface_get_stride(surf) / 4, image.width(), image.height());
  }
  bool full() {
    std::lock_guard lock(mutex);
    return framesQueued >= VideoEncoder::kQueueFrames;
  }
  // Frames wait for room; the caller blocks rather than lose one.
  void push(Item item) {
    std::unique_lock lock(mutex);
    if (item.kind == Item::Frame) {
      cv.wait(lock, [&] { return framesQueued < VideoEncoder::kQueueFrames; });
      ++framesQueued;
    }
    queue.push_back(std::move(item));
    cv.notify_all();
  }
};

}  // namespace

struct VideoEncoder::Impl : std::enable_shared_from_this<VideoEncoder::Impl> {
  explicit Impl(VideoEncoder& o) : owner(o) {}
  ~Impl();

  VideoEncoder& owner;
  FrameSource* frameSource = nullptr;
  std::shared_ptr<EncoderBackend> backend;
  fs::path workDir;
  bool ownWorkDir = false;
  std::shared_ptr<Session> rec;
  std::vector<std::shared_ptr<Session>> sessions;
  fs::path lastVideo;
  fs::path lastGalleryFile;  // where the desktop's videos folder holds the last save
  int counter = 0;
  bool interrupted = false;
  bool noSourceLogged = false;
  Listeners life;
  Timer readyTimer;

  void status(const std::string& code) {
    Event e("status");
    e.code = code;
    e.level = "status";
    owner.dispatch(e);
  }
  void postStatus(const std::string& code) {
    std::weak_ptr<Impl> weak = weak_from_this();
    rt::post([weak, code] {
      if (auto self = weak.lock()) self->status(code);
    });
  }
  void error(const std::string& why) {
    rt::log("VideoEncoder:", why);
    status("error");
  }
  bool ensureWorkDir(std::string* why);
  void dropOrphans();
  void run(Session* s);
  void done(Session* s, bool ok, bool reported, const std::string& why);
  void mixStream(Session& s, std::int64_t at, std::span<const float> stereo);
  static std::int64_t holdBack() { return static_cast<std::int64_t>(kHoldBackMs * kSampleRate / 1000); }
  void release(Session& s, std::int64_t upTo);
  void addFrame(Session& s, Item frame) {
    s.push(std::move(frame));
    ++s.frames;
    release(s, s.audioFramesAt(s.frames) - holdBack());
  }
};

namespace {
void cancel(Session& s) {
  {
    std::lock_guard lock(s.mutex);
    s.cancelled = true;
  }
  s.cv.notify_all();
  if (s.worker.joinable()) s.worker.join();
  s.finished.settle();
}
}  // namespace

VideoEncoder::Impl::~Impl() {
  for (auto& s : sessions) cancel(*s);
  std::error_code ec;
  if (ownWorkDir) fs::remove_all(workDir, ec);
}

// A recording whose loop has gone (its host ended while it ran or was encoded) can never be
// finished or answered: it is dropped with its worker.
void VideoEncoder::Impl::dropOrphans() {
  std::erase_if(sessions, [this](const std::shared_ptr<Session>& s) {
    if (s->loop->alive()) return false;
    cancel(*s);
    if (rec == s) rec = nullptr;
    return true;
  });
}

bool VideoEncoder::Impl::ensureWorkDir(std::string* why) {
  std::error_code ec;
  if (!workDir.empty()) {
    fs::create_directories(workDir, ec);
    if (fs::is_directory(workDir, ec)) return true;
    *why = "cannot make " + workDir.string();
    return false;
  }
  std::string tmpl = (fs::temp_directory_path(ec) / media::recordingFolderPattern()).string();
  if (!::mkdtemp(tmpl.data())) {
    *why = "cannot make a folder for recordings: " + std::string(std::strerror(errno));
    return false;
  }
  workDir = tmpl;
  ownWorkDir = true;
  return true;
}

void VideoEncoder::Impl::run(Session* s) {
  std::string why;
  bool failed = false, reported = false;
  media::YuvPicturePtr pictures[2];
  for (;;) {
    Item item;
    {
      std::unique_lock lock(s->mutex);
      s->cv.wait(lock, [&] { return s->cancelled || !s->queue.empty(); });
      if (s->cancelled) break;
      item = std::move(s->queue.front());
      s->queue.pop_front();
      if (item.kind == Item::Frame) --s->framesQueued;
      s->cv.notify_all();
    }
    if (item.kind == Item::Finish) break;
    if (failed) continue;  // drain what is still coming; the recording is lost
    bool ok = true;
    switch (item.kind) {
      case Item::Frame:
        // Into the picture before the last: the writer holds the last one for repeats.
        pictures[0] = s->converter->convert(
            item.drawn ? reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(item.drawn->surface())) : item.pixels.data(),
            item.width, item.height, item.stride, std::move(pictures[0]));
        s->giveBack(item);
        if (!pictures[0]) {
          ok = false;
          why = "out of memory for a video frame";
          break;
        }
        ok = s->writer.addPicture(*pictures[0], &why);
        std::swap(pictures[0], pictures[1]);
        break;
      case Item::Repeat:
        for (std::int64_t i = 0; ok && i < item.repeats; ++i) ok = s->writer.repeatFrame(&why);
        break;
      case Item::Audio:
        ok = s->writer.addAudio(item.audio, &why);
        break;
      case Item::Finish:
        break;
    }
    if (!ok) {
      failed = true;
      reported = true;
      rt::log("VideoEncoder:", why);
      std::weak_ptr<Impl> weak = weak_from_this();
      s->loop->post([weak] {
        if (auto self = weak.lock()) self->status("error");
      });
    }
  }
  bool cancelled;
  {
    std::lock_guard lock(s->mutex);
    cancelled = s->cancelled;
  }
  bool ok = !failed && !cancelled && s->writer.finish(&why);
  std::error_code ec;
  if (ok) {
    fs::rename(s->part, s->done, ec);
    if (ec) {
      ok = false;
      why = "cannot name the finished video: " + ec.message();
    }
  }
  if (!ok) {
    s->writer.abort();
    fs::remove(s->part, ec);
  }
  if (cancelled) return;
  std::weak_ptr<Impl> weak = weak_from_this();
  s->finished.post([weak, s, ok, reported, why] {
    if (auto self = weak.lock()) self->done(s, ok, reported, why);
  });
}

// Runs on the loop after the worker's last step. The pointer is first looked up among the sessions
// and is not followed if it is no longer there.
void VideoEncoder::Impl::done(Session* s, bool ok, bool reported, const std::string& why) {
  auto it = std::find_if(sessions.begin(), sessions.end(), [s](const auto& p) { return p.get() == s; });
  if (it == sessions.end()) return;
  std::shared_ptr<Session> keep = *it;
  sessions.erase(it);
  // The worker has nothing left to do but return, so this is short. It is needed because
  // destroying a thread that was not joined ends the program.
  keep->worker.join();
  // A failed recording leaves the earlier finished video in place.
  if (!ok) {
    if (!reported) error(why);
    return;
  }
  std::error_code ec;
  // The previous video is deleted now that a newer one is ready; videoPath() and videoBytes() then
  // give the new one.
  if (!lastVideo.empty() && lastVideo != keep->done) fs::remove(lastVideo, ec);
  lastVideo = keep->done;
  status("encoded");
}

// Adds a block of stereo samples to the waiting sound track, starting at audio frame at. Blocks
// that overlap are summed.
void VideoEncoder::Impl::mixStream(Session& s, std::int64_t at, std::span<const float> stereo) {
  const int ch = s.settings.channels;
  std::size_t frames = stereo.size() / 2, skip = 0;
  if (at < s.audioBase) {
    // What lies before audioBase was already handed over. With audioBase at 2,205 and a block at
    // 2,000, its first 205 frames are skipped and the rest lands in its right place.
    skip = static_cast<std::size_t>(s.audioBase - at);
    if (!s.lateLogged) {
      rt::log("VideoEncoder: sound came", skip, "samples late; its start is left out");
      s.lateLogged = true;
    }
    if (skip >= frames) return;
  }
  // For stereo with audioBase 2,205, no offset and a block at 2,305, the index is 100 × 2 = 200.
  std::size_t from = s.audioOffset + static_cast<std::size_t>(at + static_cast<std::int64_t>(skip) - s.audioBase) * ch;
  std::size_t need = from + (frames - skip) * ch;
  // A gap between the waiting sound and this block becomes silence.
  if (s.audio.size() < need) s.audio.resize(need, 0.0f);
  float* dst = s.audio.data() + from;
  for (std::size_t i = skip; i < frames; ++i) {
    float l = stereo[2 * i], r = stereo[2 * i + 1];
    // A mono video gets the mean of both sides: 0.4 and 0.2 give 0.3.
    if (ch == 2) {
      *dst++ += l;
      *dst++ += r;
    } else {
      *dst++ += 0.5f * (l + r);
    }
  }
}

// Mixes the sound from audioBase up to upTo into one Audio item and moves audioBase there. It also
// queues silence, so the sound track keeps pace with the picture.
void VideoEncoder::Impl::release(Session& s, std::int64_t upTo) {
  if (upTo <= s.audioBase) return;
  const auto ch = static_cast<std::size_t>(s.settings.channels);
  std::size_t n = static_cast<std::size_t>(upTo - s.audioBase) * ch;
  Item item(Item::Audio);
  item.audio.assign(n, 0.0f);
  // The mixer's stream may reach less far than upTo; the remainder stays at the zeros set above,
  // and the pieces are added on top.
  std::size_t have = std::min(n, s.audio.size() - s.audioOffset);
  std::copy_n(s.audio.begin() + static_cast<std::ptrdiff_t>(s.audioOffset), have, item.audio.begin());
  for (const auto& p : s.pieces) {
    const Sound& snd = *p.sound;
    auto end = p.start + static_cast<std::int64_t>(snd.frames());
    // The part of the piece inside this stretch. A piece of 5,000 frames starting at 1,000,
    // released from 2,205 to 4,410, is read from its frame 1,205, and the next release goes on at
    // 4,410.
    std::int64_t from = std::max(p.start, s.audioBase), to = std::min(end, upTo);
    if (from >= to) continue;
    float* dst = item.audio.data() + static_cast<std::size_t>(from - s.audioBase) * ch;
    for (std::int64_t f = from; f < to; ++f) {
      auto i = static_cast<std::size_t>(f - p.start);
      if (ch == 2) {
        *dst++ += snd.left(i);
        *dst++ += snd.right(i);
      } else {
        *dst++ += 0.5f * (snd.left(i) + snd.right(i));
      }
    }
  }
  // Pieces that end by upTo are used up; longer ones stay for the next release.
  std::erase_if(s.pieces, [&](const auto& p) { return p.start + static_cast<std::int64_t>(p.sound->frames()) <= upTo; });
  s.audioOffset += have;
  // When less was waiting than needed, all of it was taken and the vector empties here, so index 0
  // again stands for the new audioBase.
  if (s.audioOffset == s.audio.size()) {
    s.audio.clear();
    s.audioOffset = 0;
  } else if (s.audioOffset > s.audio.size() / 2) {
    // Used floats are removed once they make up more than half, which avoids moving the remainder
    // on each release.
    s.audio.erase(s.audio.begin(), s.audio.begin() + static_cast<std::ptrdiff_t>(s.audioOffset));
    s.audioOffset = 0;
  }
  s.audioBase = upTo;
  s.push(std::move(item));
}

VideoEncoder::VideoEncoder(AppLife& life) : _impl(std::make_shared<Impl>(*this)) {
  // The process's first encoder clears what a killed run left behind.
  static const bool swept = [] {
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    if (!ec) media::removeRecordingLeftovers(temp);
    return true;
  }();
  (void)swept;
  std::weak_ptr<Impl> weak = _impl;
  // Phones finish a recording themselves when the app goes to the background; so does the desktop,
  // so that a recording can never hang.
  _impl->life.add(life, "deactivate", [weak](Event&) {
    auto self = weak.lock();
    if (!self || !self->rec) return;
    self->interrupted = true;
    self->owner.finish();
  });
  _impl->life.add(life, "activate", [weak](Event&) {
    auto self = weak.lock();
    if (!self || !self->interrupted) return;
    self->interrupted = false;
    self->status("stopped");
  });
}

VideoEncoder::~VideoEncoder() = default;

void VideoEncoder::setFrameSource(FrameSource* source) { _impl->frameSource = source; }
void VideoEncoder::setBackend(std::shared_ptr<EncoderBackend> backend) { _impl->backend = std::move(backend); }

void VideoEncoder::setWorkDir(const fs::path& dir) {
  _impl->workDir = dir;
  // Marks the folder as the caller's, so the destructor does not delete it.
  _impl->ownWorkDir = false;
}

void VideoEncoder::load() {
  double ms = _impl->backend ? _impl->backend->loadMs() : 0;
  if (ms <= 0) return _impl->status("ready");
  std::weak_ptr<Impl> weak = _impl;
  _impl->readyTimer.start(ms, false, [weak] {
    if (auto self = weak.lock()) self->status("ready");
  });
}

// "W x H": a size as the log and the errors say it.
static std::string sizeText(int width, int height) { return std::to_string(width) + " x " + std::to_string(height); }

void VideoEncoder::start(const VideoFormat& format, const std::string& audioMode, bool realtime) {
  Impl& m = *_impl;
  m.dropOrphans();
  if (m.rec) return m.error("start refused: a recording is already running");
  const int fps = format.fps, w = format.width, h = format.height;
  if (fps < 1 || fps > 60) return m.error("start refused: frame rate " + std::to_string(fps));
  int channels = audioMode == "audioStereo" ? 2 : audioMode == "audioMono" ? 1 : 0;
  if (!channels) return m.error("start refused: unknown sound mode \"" + audioMode + "\"");
  if (w < 2 || h < 2) return m.error("start refused: video size " + sizeText(w, h));
  if (realtime && !m.frameSource) return m.error("start refused: no stage picture to film");
  if (realtime && (m.frameSource->width() != w || m.frameSource->height() != h)) {
    return m.error("start refused: the stage is " + sizeText(m.frameSource->width(), m.frameSource->height()) +
                   ", the video " + sizeText(w, h));
  }
  std::string why;
  if (!m.ensureWorkDir(&why)) return m.error(why);

  auto s = std::make_shared<Session>();
  s->settings.width = w & ~1;
  s->settings.height = h & ~1;
  s->settings.fps = fps;
  s->settings.videoBitRate = media::videoBitRateFor(s->settings.width, s->settings.height, fps);
  s->settings.channels = channels;
  s->realtime = realtime;
  s->srcWidth = w;
  s->srcHeight = h;
  s->converter = std::make_unique<media::YuvConverter>(s->settings.width, s->settings.height);
  s->loop = loop().poster();
  ++m.counter;
  s->done = m.workDir / ("recording-" + std::to_string(::getpid()) + "-" + std::to_string(m.counter) + ".mp4");
  s->part = s->done;
  s->part += ".part";
  if (!s->writer.open(s->part.string(), s->settings, &why)) {
    s->writer.abort();
    std::error_code ec;
    fs::remove(s->part, ec);
    return m.error(why);
  }
  s->startMs = loop().now();
  // The Impl outlives every worker: its destructor joins them.
  s->worker = std::thread([impl = _impl.get(), raw = s.get()] { impl->run(raw); });
  m.sessions.push_back(s);
  m.rec = s;
  m.status("started");
}

bool VideoEncoder::isRecording() const { return _impl->rec != nullptr; }

// Frame by frame: a recording that takes its frames from the caller, or why not.
static const char* frameByFrameRefusal(const Session* s) {
  if (!s) return "not recording";
  if (s->realtime) return "a real-time recording films the stage itself";
  return nullptr;
}

void VideoEncoder::addVideoFrame(std::span<const std::uint32_t> argb) {
  Impl& m = *_impl;
  Session* s = m.rec.get();
  if (const char* why = frameByFrameRefusal(s)) return rt::log("VideoEncoder: frame refused:", why);
  if (argb.size() != static_cast<std::size_t>(s->srcWidth) * static_cast<std::size_t>(s->srcHeight)) {
    return rt::log("VideoEncoder: frame of", argb.size(), "pixels refused: the video is", s->srcWidth, "x", s->srcHeight);
  }
  // The span has no row padding, so the width serves as the stride.
  m.addFrame(*s, s->frame(argb.data(), s->srcWidth, s->srcWidth, s->srcHeight));
}

void VideoEncoder::addVideoFrame(const Image& frame) {
  Impl& m = *_impl;
  Session* s = m.rec.get();
  if (const char* why = frameByFrameRefusal(s)) return rt::log("VideoEncoder: frame refused:", why);
  if (frame.width() != s->srcWidth || frame.height() != s->srcHeight) {
    return rt::log("VideoEncoder: frame of", frame.width(), "x", frame.height(), "refused: the video is", s->srcWidth,
                   "x", s->srcHeight);
  }
  m.addFrame(*s, s->frame(frame));
}

ImagePtr VideoEncoder::frameToDraw() {
  Session* s = _impl->rec.get();
  if (const char* why = frameByFrameRefusal(s)) {
    rt::log("VideoEncoder: no frame to draw:", why);
    return nullptr;
  }
  {
    std::lock_guard lock(s->mutex);
    if (!s->spareImages.empty()) {
      ImagePtr image = std::move(s->spareImages.back());
      s->spareImages.pop_back();
      return image;
    }
  }
  return std::make_shared<Image>(s->srcWidth, s->srcHeight, false, 0xFF000000);
}

void VideoEncoder::addDrawnFrame(ImagePtr frame) {
  Impl& m = *_impl;
  Session* s = m.rec.get();
  if (const char* why = frameByFrameRefusal(s)) return rt::log("VideoEncoder: frame refused:", why);
  if (!frame) return rt::log("VideoEncoder: frame refused: no picture");
  // Kept by someone else too, it might be drawn into while the worker reads it: copied instead.
  if (frame.use_count() > 1) return addVideoFrame(*frame);
  if (frame->width() != s->srcWidth || frame->height() != s->srcHeight || frame->transparent()) {
    return rt::log("VideoEncoder: frame of", frame->width(), "x", frame->height(), "refused: the video is", s->srcWidth,
                   "x", s->srcHeight, "and opaque");
  }
  m.addFrame(*s, s->frame(std::move(frame)));
}

void VideoEncoder::repeatVideoFrame(std::int64_t times) {
  Impl& m = *_impl;
  Session* s = m.rec.get();
  if (const char* why = frameByFrameRefusal(s)) return rt::log("VideoEncoder: repeat refused:", why);
  // The writer repeats its last picture, so there must be one.
  if (s->frames == 0) return rt::log("VideoEncoder: repeat refused: no frame yet");
  if (times <= 0) return;
  s->push(Item(Item::Repeat, times));
  s->frames += times;
  // The sound for the repeated time goes out in one item: 600 repeats at 20 fps release 30 s, or
  // 1,323,000 audio frames.
  m.release(*s, s->audioFramesAt(s->frames) - m.holdBack());
}

void VideoEncoder::captureFrame() {
  Impl& m = *_impl;
  Session* s = m.rec.get();
  if (!s) return rt::log("VideoEncoder: capture refused: not recording");
  if (!s->realtime) return rt::log("VideoEncoder: capture refused: this recording takes its frames from addVideoFrame");
  FrameSource* source = m.frameSource;
  if (!source || source->width() != s->srcWidth || source->height() != s->srcHeight) {
    // A stage turned or resized mid-recording films nothing rather than a picture of another size.
    if (!m.noSourceLogged) {
      rt::log("VideoEncoder: capture refused:", source ? "the stage is " + sizeText(source->width(), source->height()) +
                                                             ", the video " + sizeText(s->srcWidth, s->srcHeight)
                                                       : std::string("no stage picture"));
    }
    m.noSourceLogged = true;
    return;
  }
  auto slot = static_cast<std::int64_t>(std::llround((loop().now() - s->startMs) * s->settings.fps / 1000.0));
  if (slot < s->frames) return;  // a second capture within one frame period
  // Only a free-running real clock runs away from a slow encoder; where the loop keeps exact time
  // (the virtual clock, filming on the song's clock) it waits, and every frame is kept.
  if (!loop().exactTime() && s->frames > 0 && s->full()) {
    if (!s->dropLogged) rt::log("VideoEncoder: the encoder is behind; late frames are repeats of the one before");
    s->dropLogged = true;
    return;
  }
  Item frame = s->frame(source->picture());
  std::int64_t gap = slot - s->frames;
  if (s->frames == 0) {
    s->push(std::move(frame));
    if (gap > 0) s->push(Item(Item::Repeat, gap));
  } else {
    if (gap > 0) s->push(Item(Item::Repeat, gap));
    s->push(std::move(frame));
  }
  s->frames = slot + 1;
  m.release(*s, s->audioFramesAt(s->frames) - m.holdBack());
}

// Notes the sound without copying its samples; release() mixes it in. Without a position it starts
// at the end of the video so far.
void VideoEncoder::addAudio(const SoundPtr& sound, std::optional<std::int64_t> at) {
  Impl& m = *_impl;
  Session* s = m.rec.get();
  if (!s) return rt::log("VideoEncoder: sound refused: not recording");
  if (!sound || sound->frames() == 0) return;
  std::int64_t start = at.value_or(s->audioFramesAt(s->frames));
  if (start < s->audioBase && !s->lateLogged) {
    rt::log("VideoEncoder: sound came", s->audioBase - start, "samples late; its start is left out");
    s->lateLogged = true;
  }
  // A late sound is kept too: release() begins it at audioBase, partway in, or drops it if it has
  // already ended.
  s->pieces.push_back({sound, start});
}

std::int64_t VideoEncoder::soundTrackPosition() const {
  const Session* s = _impl->rec.get();
  return s ? s->audioFramesAt(s->frames) : 0;
}

void VideoEncoder::addStreamAudio(double originMs, std::int64_t frame, std::span<const float> stereo) {
  Impl& m = *_impl;
  Session* s = m.rec.get();
  if (!s || stereo.size() < 2) return;
  // originMs is a time on the loop's clock and frame counts on from it. An origin 500 ms after the
  // start with frame 4,410 gives 22,050 + 4,410 = 26,460.
  auto at = static_cast<std::int64_t>(std::llround((originMs - s->startMs) * kSampleRate / 1000.0)) + frame;
  m.mixStream(*s, at, stereo);
}

void VideoEncoder::finish() {
  Impl& m = *_impl;
  std::shared_ptr<Session> s = std::exchange(m.rec, nullptr);
  if (!s) return m.error("finish refused: not recording");
  if (s->frames == 0) {
    // Nothing was filmed: no video to offer. The cancelled worker closes and deletes its file.
    cancel(*s);
    std::erase(m.sessions, s);
    return m.error("finish: no frame was recorded");
  }
  m.release(*s, s->audioFramesAt(s->frames));
  s->finished = loop().owe("the video encoder finishing a file");
  s->push(Item(Item::Finish));
}

// Gives an empty result when there is no finished video and also when its file cannot be read.
std::vector<std::uint8_t> VideoEncoder::videoBytes() const {
  if (_impl->lastVideo.empty()) return {};
  return files::readFile(_impl->lastVideo).value_or(std::vector<std::uint8_t>{});
}

fs::path VideoEncoder::videoPath() const { return _impl->lastVideo; }
fs::path VideoEncoder::galleryFile() const { return _impl->lastGalleryFile; }

void VideoEncoder::saveToGallery() {
  Impl& m = *_impl;
  m.lastGalleryFile.clear();
  if (m.lastVideo.empty()) {
    rt::log("VideoEncoder: gallery save refused: no finished video");
    return m.postStatus("error");
  }
  gallery::Saved saved = gallery::backend().save(m.lastVideo);
  switch (saved.answer) {
    case gallery::Saved::Answer::Saved:
      rt::log("VideoEncoder: saved to the gallery as", saved.file.string());
      if (saved.inFolder) m.lastGalleryFile = saved.file;
      return m.postStatus("gallery_saved");
    case gallery::Saved::Answer::Failed:
      rt::log("VideoEncoder: gallery save failed:", saved.why);
      return m.postStatus("error");
    case gallery::Saved::Answer::Silent:
      rt::log("VideoEncoder:", saved.why);
      return;
  }
}


}  // namespace rt
