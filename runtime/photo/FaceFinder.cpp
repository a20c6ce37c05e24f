#include "runtime/photo/FaceFinder.hpp"

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "runtime/core/Loop.hpp"
#include "runtime/photo/FaceDetector.hpp"

namespace rt {
namespace {

// A detection much weaker than the clearest face in the photo is more likely a pattern (a badge, a
// print) than a second face.
constexpr double kWeakest = 0.5;

struct Grey {
  std::vector<std::uint8_t> pixels;
  int width = 0, height = 0;
};

// Luma of a premultiplied pixel, as if over white.
std::uint8_t luma(std::uint32_t p) {
  std::uint32_t a = p >> 24, r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
  return static_cast<std::uint8_t>(((r * 77 + g * 150 + b * 29) >> 8) + (255 - a));
}

// The photo's pixels are read straight from its surface, never flushed or marked: the loop thread
// may draw the same photo meanwhile.
const std::uint32_t* row(const Image& photo, int y) {
  const unsigned char* data = cairo_image_surface_get_data(photo.surface());
  return reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) *
                                                           cairo_image_surface_get_stride(photo.surface()));
}

// Each grey pixel the mean of the block of photo pixels it covers.
Grey reduced(const Image& photo, int gw, int gh) {
  const int w = photo.width(), h = photo.height();
  Grey g{std::vector<std::uint8_t>(static_cast<std::size_t>(gw) * gh), gw, gh};
  std::vector<int> x0(gw + 1);
  for (int gx = 0; gx <= gw; ++gx) x0[gx] = static_cast<int>(static_cast<std::int64_t>(gx) * w / gw);
  std::vector<std::uint32_t> sums(w);
  for (int gy = 0; gy < gh; ++gy) {
    int y0 = static_cast<int>(static_cast<std::int64_t>(gy) * h / gh);
    int y1 = std::max(y0 + 1, static_cast<int>(static_cast<std::int64_t>(gy + 1) * h / gh));
    std::fill(sums.begin(), sums.end(), 0);
    for (int y = y0; y < y1; ++y) {
      const std::uint32_t* src = row(photo, y);
      for (int x = 0; x < w; ++x) sums[x] += luma(src[x]);
    }
    std::uint8_t* out = g.pixels.data() + static_cast<std::size_t>(gy) * gw;
    for (int gx = 0; gx < gw; ++gx) {
      int from = x0[gx], to = std::max(from + 1, x0[gx + 1]);
      std::uint64_t total = 0;
      for (int x = from; x < to; ++x) total += sums[x];
      out[gx] = static_cast<std::uint8_t>(total / (static_cast<std::uint64_t>(to - from) * (y1 - y0)));
    }
  }
  return g;
}

// Each grey pixel between the four photo pixels nearest to it.
Grey enlarged(const Image& photo, int gw, int gh) {
  const int w = photo.width(), h = photo.height();
  Grey g{std::vector<std::uint8_t>(static_cast<std::size_t>(gw) * gh), gw, gh};
  auto at = [&](int x, int y) { return static_cast<double>(luma(row(photo, y)[x])); };
  for (int gy = 0; gy < gh; ++gy) {
    double sy = std::clamp((gy + 0.5) * h / gh - 0.5, 0.0, h - 1.0);
    int y = static_cast<int>(sy), yn = std::min(y + 1, h - 1);
    double fy = sy - y;
    for (int gx = 0; gx < gw; ++gx) {
      double sx = std::clamp((gx + 0.5) * w / gw - 0.5, 0.0, w - 1.0);
      int x = static_cast<int>(sx), xn = std::min(x + 1, w - 1);
      double fx = sx - x;
      double top = at(x, y) * (1 - fx) + at(xn, y) * fx, bottom = at(x, yn) * (1 - fx) + at(xn, yn) * fx;
      g.pixels[static_cast<std::size_t>(gy) * gw + gx] = static_cast<std::uint8_t>(std::lround(top * (1 - fy) + bottom * fy));
    }
  }
  return g;
}

Grey searchCopy(const Image& photo) {
  const double pixels = static_cast<double>(photo.width()) * photo.height();
  const double s = std::min(2.0, std::sqrt(static_cast<double>(FaceFinder::kSearchPixels) / pixels));
  int gw = std::max(1, static_cast<int>(std::lround(photo.width() * s)));
  int gh = std::max(1, static_cast<int>(std::lround(photo.height() * s)));
  return s < 1 ? reduced(photo, gw, gh) : enlarged(photo, gw, gh);
}

// The worker every finder shares: one search at a time, in the order asked.
class Worker {
 public:
  static Worker& instance() {
    static Worker worker;
    return worker;
  }
  void add(std::function<void()> job) {
    {
      std::lock_guard lock(_mutex);
      _jobs.push_back(std::move(job));
    }
    _wake.notify_one();
  }
  ~Worker() {
    {
      std::lock_guard lock(_mutex);
      _stop = true;
      _jobs.clear();
    }
    _wake.notify_one();
    _thread.join();
  }

 private:
  Worker() : _thread([this] { run(); }) {}
  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(_mutex);
        _wake.wait(lock, [&] { return _stop || !_jobs.empty(); });
        if (_stop) return;
        job = std::move(_jobs.front());
        _jobs.pop_front();
      }
      job();
    }
  }
  std::mutex _mutex;
  std::condition_variable _wake;
  std::deque<std::function<void()>> _jobs;
  bool _stop = false;
  std::thread _thread;
};

}  // namespace

// Whether its answer is still wanted. The answer is posted under the lock that the finder takes to
// drop it, so no post reaches a loop after its finder went; a dropped search owes its loop nothing.
struct FaceFinder::Request {
  std::mutex mutex;
  std::atomic<bool> wanted{true};
  OwedAnswer answer;
  void drop() {
    std::lock_guard lock(mutex);
    wanted = false;
    answer.settle();
  }
};

FaceFinder::FaceFinder() = default;

FaceFinder::~FaceFinder() {
  if (_request) _request->drop();
}

std::vector<Rect> FaceFinder::findIn(const Image& photo) {
  if (photo.width() <= 0 || photo.height() <= 0) return {};
  Grey grey = searchCopy(photo);
  auto found = faces::detectFrontal({grey.pixels.data(), grey.width, grey.height, grey.width});
  std::vector<Rect> faces;
  const double sx = static_cast<double>(photo.width()) / grey.width, sy = static_cast<double>(photo.height()) / grey.height;
  for (const auto& d : found) {
    if (d.confidence < found.front().confidence * kWeakest) continue;
    faces.push_back({d.box.x * sx, d.box.y * sy, d.box.width * sx, d.box.height * sy});
  }
  std::stable_sort(faces.begin(), faces.end(),
                   [](const Rect& a, const Rect& b) { return a.width * a.height > b.width * b.height; });
  return faces;
}

void FaceFinder::find(ImagePtr photo, Done done) {
  if (_request) _request->drop();
  _request = std::make_shared<Request>();
  _request->answer = Loop::current().owe("the face finder");
  Worker::instance().add([request = _request, photo = std::move(photo), done = std::move(done)]() mutable {
    if (!request->wanted) return;
    std::vector<Rect> faces = photo ? findIn(*photo) : std::vector<Rect>{};
    photo.reset();
    std::lock_guard lock(request->mutex);
    if (!request->wanted) return;
    request->answer.post([request, faces = std::move(faces), done = std::move(done)] {
      if (request->wanted) done(faces);
    });
  });
}

}  // namespace rt
