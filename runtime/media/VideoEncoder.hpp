#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runtime/core/AppLife.hpp"
#include "runtime/core/Events.hpp"
#include "runtime/core/Image.hpp"
#include "runtime/media/Sound.hpp"

namespace rt {

// A recording's picture: its size and frame rate, fixed when the recording starts.
struct VideoFormat {
  int width = 0;
  int height = 0;
  int fps = 0;
  bool operator==(const VideoFormat&) const = default;
};

// Real-time mode's picture: what the host films, stating the size it draws at before it draws.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  virtual int width() const = 0;
  virtual int height() const = 0;
  // The picture now, of the stated size; the encoder copies it inside the call.
  virtual const Image& picture() = 0;
};

// The platform's encoder as a host lends it: how long it takes to be ready after a load.
class EncoderBackend {
 public:
  virtual ~EncoderBackend() = default;
  virtual double loadMs() = 0;
};

// The video-capture service. Statuses are "status" events whose code is "ready", "started", "encoded",
// "gallery_saved", "stopped" or "error", dispatched on the loop thread ("ready" and "started" inside the
// calls that cause them, on the desktop).
//
// Frame-by-frame mode: start(format, mode, false), addVideoFrame once per video frame (or
// repeatVideoFrame for a frame that shows the same picture again) and addAudio for each piece of the
// sound track. Real-time mode: start(format, mode), captureFrame once per stage frame, the frame
// source's pictures being of the format's size; the picture and the mixer's sound are placed by the
// loop's clock.
// Encoding runs on a worker thread behind a bounded queue, so the next frame is drawn while the last
// ones are converted and encoded (both on as many cores as the machine gives); a frame costs one copy
// of its pixels, into a reused buffer, unless it was drawn into an image of frameToDraw's. Frame by
// frame (and anything under the virtual clock) waits rather than drops a frame; real-time on the real
// clock drops a late frame and repeats the one before in its place.
class VideoEncoder : public EventDispatcher {
 public:
  static constexpr std::size_t kQueueFrames = 8;

  // Finishes a recording when the app goes to the background.
  explicit VideoEncoder(AppLife& life);
  ~VideoEncoder() override;

  // Real-time mode's picture, lent by the host for as long as it is wired; null unwires it.
  void setFrameSource(FrameSource* source);
  // Null: the encoder in this process, "ready" inside load().
  void setBackend(std::shared_ptr<EncoderBackend> backend);
  // Where recordings are written; by default a private folder under the system's temporary folder.
  void setWorkDir(const std::filesystem::path& dir);

  void load();
  // Every frame of the recording has the format's size; odd sizes are encoded one pixel narrower or
  // lower, as H.264 needs even sizes. audioMode "audioStereo" or "audioMono".
  void start(const VideoFormat& format, const std::string& audioMode = "audioStereo", bool realtime = true);
  bool isRecording() const;
  void captureFrame();
  // One frame of 1/fps: width × height 0xAARRGGBB pixels, rows from the top-left.
  void addVideoFrame(std::span<const std::uint32_t> argb);
  // The same from an opaque image of the video's size, read straight from its surface.
  void addVideoFrame(const Image& frame);
  // An opaque image of the video's size to draw the next frame into, with no copy after: one the
  // encoder is done with (holding an older frame, which the drawing must paint over) or a new,
  // black one. Null when not recording frame by frame.
  ImagePtr frameToDraw();
  // Hands a frame drawn into such an image over to the encoder, which gives the image out again once
  // it is encoded; the caller keeps no hold on it (one that does has its frame copied).
  void addDrawnFrame(ImagePtr frame);
  // The last frame added, `times` more frames of 1/fps, with no copy of its pixels.
  void repeatVideoFrame(std::int64_t times);
  // The sound-track input: the whole piece from sample `at` of the sound track, or from the current
  // video time (frames added / fps). Pieces that overlap are mixed; the track is kept open a second
  // behind the video, so a piece may start up to then.
  void addAudio(const SoundPtr& sound, std::optional<std::int64_t> at = std::nullopt);
  // The sound track's sample at the current video time; 0 when not recording.
  std::int64_t soundTrackPosition() const;
  // The mixer's stream: stereo samples whose frame 0 sounds at loop time originMs, starting at `frame`.
  void addStreamAudio(double originMs, std::int64_t frame, std::span<const float> stereo);
  // Ends the recording; "encoded" follows once the file is complete.
  void finish();

  // The last finished video (empty before the first one).
  std::vector<std::uint8_t> videoBytes() const;
  std::filesystem::path videoPath() const;
  // The file the last gallery save made where the gallery is a folder (the desktop); empty elsewhere.
  std::filesystem::path galleryFile() const;
  // Saves the last finished video through the gallery back-end (gallery::backend()), then
  // "gallery_saved"; "error" when that fails; nothing from a gallery that never answers.
  void saveToGallery();

  struct Impl;

 private:
  std::shared_ptr<Impl> _impl;
};

}  // namespace rt
