/*
 * Captures video through FFmpeg on a thread that lives as long as its Webcam. That thread loads
 * the device library, opens the input, then reads, decodes and converts in a loop, replacing the
 * stored frame under the mutex and calling onFrame after each. The consumer fetches the frame with
 * latest(), so a slow one misses frames instead of building up a queue. The destructor sets the
 * stop flag, which the loop, the pacing and FFmpeg's blocking calls watch, and joins the thread.
 */
#include "runtime/photo/Webcam.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/version.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace rt::photo {
namespace {

std::string averror(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// libavdevice links some sixty libraries more (speech, audio servers, FireWire, Vulkan): it is opened
// on the first use of a camera rather than at every start of the app. Registering its inputs makes
// them known to libavformat.
bool registerCaptureDevices(std::string& why) {
  static std::once_flag once;
  static std::string failure;
  // The outcome is kept for the whole process: a failed load isn't tried again, and later callers
  // get the same reason.
  std::call_once(once, [] {
    std::string name = "libavdevice.so." + std::to_string(LIBAVDEVICE_VERSION_MAJOR);
    // The handle is not closed, because the registered inputs are code and data inside this
    // library.
    void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      const char* error = dlerror();
      failure = "cannot load " + name + (error ? std::string(": ") + error : std::string());
      return;
    }
    auto registerAll = reinterpret_cast<void (*)()>(dlsym(library, "avdevice_register_all"));
    if (!registerAll) {
      failure = name + " has no avdevice_register_all";
      return;
    }
    registerAll();
  });
  why = failure;
  return failure.empty();
}

// A camera's frame is at most this large (8K): a device claiming more is not believed.
constexpr int kMaxSide = 8192;

}  // namespace

std::string CameraInput::firstCaptureDevice() {
  std::vector<std::string> nodes;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev", ec)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with("video")) nodes.push_back(entry.path().string());
  }
  std::sort(nodes.begin(), nodes.end());
  for (const auto& node : nodes) {
    int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    v4l2_capability cap{};
    // One camera may have several nodes, some for metadata only. capabilities describes the whole
    // device and device_caps this node, so the latter decides where the driver fills it in.
    bool capture = ::ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0 &&
                   ((cap.capabilities & V4L2_CAP_DEVICE_CAPS ? cap.device_caps : cap.capabilities) & V4L2_CAP_VIDEO_CAPTURE);
    ::close(fd);
    if (capture) return node;
  }
  return "";
}

Webcam::Webcam(CameraInput input, std::function<void()> onFrame, std::function<void(std::string)> onFailure)
    : _onFrame(std::move(onFrame)), _onFailure(std::move(onFailure)) {
  // Started in the body, when all members are initialised, since run() uses them at once.
  _thread = std::thread([this, input = std::move(input)] { run(input); });
}

// Callbacks can still run until the join returns, so what they use must live that long. Neither
// callback may destroy the Webcam: the thread would be joining itself.
Webcam::~Webcam() {
  _stop = true;
  if (_thread.joinable()) _thread.join();
}

bool Webcam::latest(Frame& out) {
  std::lock_guard lock(_mutex);
  if (!_hasFrame) return false;
  out = _frame;
  return true;
}

void Webcam::run(CameraInput input) {
  std::string why;
  if (!registerCaptureDevices(why)) return _onFailure(why);
  std::string url = input.url.empty() ? CameraInput::firstCaptureDevice() : input.url;
  if (url.empty()) return _onFailure("no camera");
  const AVInputFormat* format = av_find_input_format(input.format.c_str());
  if (!format) return _onFailure("FFmpeg has no input " + input.format);

  AVFormatContext* ctx = nullptr;
  // The device may block in a read: the stop flag is checked through the interrupt callback.
  ctx = avformat_alloc_context();
  // Set before opening, so that a stop also interrupts an open that hangs. A lambda without
  // captures converts to the C function pointer FFmpeg expects, and the flag travels as its
  // argument.
  ctx->interrupt_callback = {[](void* stop) { return static_cast<std::atomic<bool>*>(stop)->load() ? 1 : 0; }, &_stop};
  int rc = avformat_open_input(&ctx, url.c_str(), format, nullptr);
  // A failed avformat_open_input() has already freed the context, so nothing is left to release.
  if (rc < 0) return _onFailure("cannot open the camera " + url + ": " + averror(rc));
  AVCodecContext* codec = nullptr;
  SwsContext* sws = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::string failure;
  // A camera delivers in real time; a test source as fast as it can. Frames are kept to their own clock.
  auto started = std::chrono::steady_clock::now();
  std::int64_t firstPts = AV_NOPTS_VALUE;
  // Waits until a frame is due, counted from the first timestamp. With a time base of 1/30, a
  // first pts of 60 and a current one of 90, the frame is due 1,000,000 microseconds after
  // started. A late frame doesn't wait, and the short sleeps let a stop through.
  auto pace = [&](std::int64_t pts, AVRational base) {
    if (pts == AV_NOPTS_VALUE) return;
    if (firstPts == AV_NOPTS_VALUE) firstPts = pts;
    auto due = started + std::chrono::microseconds(av_rescale_q(pts - firstPts, base, AVRational{1, 1000000}));
    while (!_stop && std::chrono::steady_clock::now() < due) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  int stream = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (stream < 0) {
    failure = "the camera gives no video";
  } else {
    const AVCodecParameters* par = ctx->streams[stream]->codecpar;
    const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
    codec = decoder ? avcodec_alloc_context3(decoder) : nullptr;
    if (!codec || avcodec_parameters_to_context(codec, par) < 0 || avcodec_open2(codec, decoder, nullptr) < 0)
      failure = "cannot decode the camera's video";
  }
  while (failure.empty() && !_stop) {
    rc = av_read_frame(ctx, packet);
    if (rc == AVERROR(EAGAIN)) {
      ::usleep(5000);
      continue;
    }
    // End of input lands here as well. A read interrupted by a stop also returns an error, which
    // is not reported.
    if (rc < 0) {
      if (!_stop) failure = "the camera stopped: " + averror(rc);
      break;
    }
    if (packet->stream_index == stream && avcodec_send_packet(codec, packet) >= 0) {
      while (avcodec_receive_frame(codec, frame) >= 0) {
        // Checked before the buffer is allocated, which bounds it to 8192 x 8192 x 4 bytes, or 256
        // MiB.
        if (frame->width <= 0 || frame->height <= 0 || frame->width > kMaxSide || frame->height > kMaxSide) continue;
        // Reuses the scaler while size and pixel format stay the same and replaces it when the
        // camera changes either.
        sws = sws_getCachedContext(sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                   frame->width, frame->height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!sws) continue;
        Frame converted{frame->width, frame->height,
                        std::vector<std::uint32_t>(static_cast<std::size_t>(frame->width) * frame->height)};
        std::uint8_t* dst[1] = {reinterpret_cast<std::uint8_t*>(converted.pixels.data())};
        int dstStride[1] = {frame->width * 4};
        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
        {
          // Held only for the move; the slow conversion is done before it, and onFrame runs after
          // it, so onFrame may call latest() without deadlock.
          std::lock_guard lock(_mutex);
          _frame = std::move(converted);
          _hasFrame = true;
        }
        _onFrame();
        pace(frame->best_effort_timestamp, ctx->streams[stream]->time_base);
      }
    }
    av_packet_unref(packet);
  }
  // These calls accept null, so a failure before the codec or scaler existed takes the same way
  // out.
  sws_freeContext(sws);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&codec);
  avformat_close_input(&ctx);
  // Reported once the device is released. A plain stop leaves failure empty and reports nothing.
  if (!failure.empty()) _onFailure(failure);
}

}  // namespace rt::photo
