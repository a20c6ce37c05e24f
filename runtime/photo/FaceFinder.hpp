#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "runtime/core/Image.hpp"
#include "runtime/display/Geometry.hpp"

namespace rt {

// Faces in a photo, each from forehead to chin in the photo's pixels, the largest first. The search
// runs on a grey copy of about kSearchPixels (a photo's faces of a tenth of its height and more are
// found; a small photo's copy is enlarged up to twice). Turn the photo upright first: only faces
// standing up are found.
class FaceFinder {
 public:
  using Done = std::function<void(std::vector<Rect> faces)>;
  static constexpr std::int64_t kSearchPixels = 1'000'000;

  FaceFinder();
  // Drops the answer of a search still under way.
  ~FaceFinder();
  FaceFinder(const FaceFinder&) = delete;
  FaceFinder& operator=(const FaceFinder&) = delete;

  // Searches off the loop thread; done runs later on the loop, unless this finder is gone or
  // another find came after. The photo must not change meanwhile.
  void find(ImagePtr photo, Done done);

  // The same search on the calling thread.
  static std::vector<Rect> findIn(const Image& photo);

 private:
  struct Request;
  std::shared_ptr<Request> _request;
};

}  // namespace rt
