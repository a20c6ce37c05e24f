// The one place that includes dlib: its headers are heavy to compile, and its detector is built
// optimised whatever the build type (see CMakeLists.txt).
#include "runtime/photo/FaceDetector.hpp"

#include <dlib/image_processing/frontal_face_detector.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace rt::faces {
namespace {

// dlib's boxes run from the brows to below the lips; the forehead and chin lie a little further out
// (measured on the astronaut portrait of the face fixtures).
constexpr double kForehead = 0.04, kChin = 0.12;

std::mutex detectorMutex;

// Made once and kept to the end: a search may still run on its worker while the process exits.
dlib::frontal_face_detector& detector() {
  static auto* d = new dlib::frontal_face_detector(dlib::get_frontal_face_detector());
  return *d;
}

}  // namespace

std::vector<Detection> detectFrontal(const GreyView& grey) {
  std::vector<Detection> found;
  if (!grey.pixels || grey.width <= 0 || grey.height <= 0) return found;
  dlib::array2d<unsigned char> image(grey.height, grey.width);
  for (int y = 0; y < grey.height; ++y)
    std::memcpy(&image[y][0], grey.pixels + y * grey.stride, static_cast<std::size_t>(grey.width));
  std::vector<dlib::rect_detection> dets;
  {
    std::lock_guard lock(detectorMutex);
    detector()(image, dets);
  }
  for (const auto& d : dets) {
    double h = static_cast<double>(d.rect.height());
    double top = d.rect.top() - kForehead * h, bottom = d.rect.top() + h * (1 + kChin);
    found.push_back({{static_cast<double>(d.rect.left()), top, static_cast<double>(d.rect.width()), bottom - top},
                     d.detection_confidence});
  }
  std::sort(found.begin(), found.end(), [](const Detection& a, const Detection& b) { return a.confidence > b.confidence; });
  return found;
}

}  // namespace rt::faces
