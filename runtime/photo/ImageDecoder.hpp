#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/core/Image.hpp"
#include "runtime/photo/MediaPromise.hpp"

namespace rt {

// Decodes pictures off the loop thread, within Image's bounds. Each completion runs later on the
// loop: the picture, or null and a reason. A decoder dropped before its completion cancels it.
class ImageDecoder {
 public:
  using Done = std::function<void(ImagePtr picture, const std::string& error)>;
  // A picked file larger than this is not read at all.
  static constexpr std::uintmax_t kMaxFileBytes = 64u << 20;

  ImageDecoder();
  ~ImageDecoder();
  ImageDecoder(const ImageDecoder&) = delete;
  ImageDecoder& operator=(const ImageDecoder&) = delete;

  // JPEG or PNG bytes, as stored.
  void decodeBytes(std::vector<std::uint8_t> bytes, Done done);
  // The promised file, turned upright by its EXIF orientation; a temporary file is removed.
  void load(const MediaPromise& media, Done done);

 private:
  void start(std::function<ImagePtr(std::string&)> work, Done done);

  std::shared_ptr<std::atomic<bool>> _alive = std::make_shared<std::atomic<bool>>(true);
  std::thread _worker;
};

}  // namespace rt
