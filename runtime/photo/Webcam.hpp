#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rt::photo {

// A capture device as FFmpeg's device input names it: the first V4L2 camera, or any other input
// (lavfi's test sources stand in for a camera in tests).
struct CameraInput {
  std::string format = "video4linux2";
  std::string url;  // empty: the first capture device under /dev
  // The first /dev/video* that captures video, or empty.
  static std::string firstCaptureDevice();
};

// Frames of a camera on a thread of its own, converted to BGRA (cairo's ARGB32 in memory). The newest
// frame is kept; onFrame and onFailure are called from the capture thread.
class Webcam {
 public:
  struct Frame {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
  };

  Webcam(CameraInput input, std::function<void()> onFrame, std::function<void(std::string)> onFailure);
  ~Webcam();
  Webcam(const Webcam&) = delete;
  Webcam& operator=(const Webcam&) = delete;

  // Copies out the newest frame; false while there is none yet.
  bool latest(Frame& out);

 private:
  void run(CameraInput input);

  std::function<void()> _onFrame;
  std::function<void(std::string)> _onFailure;
  std::atomic<bool> _stop{false};
  std::mutex _mutex;
  Frame _frame;
  bool _hasFrame = false;
  std::thread _thread;
};

}  // namespace rt::photo
