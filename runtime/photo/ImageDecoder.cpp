/*
 * Runs each decode on a worker thread and brings the result back to the loop that asked.
 * decodeBytes and load differ only in the work they hand to start, which waits for the previous
 * worker before starting the next. The shared _alive flag outlives the decoder and tells a late
 * worker or a queued answer to skip done.
 */
#include "runtime/photo/ImageDecoder.hpp"

#include <system_error>

#include "runtime/core/Files.hpp"
#include "runtime/core/Loop.hpp"

namespace rt {

ImageDecoder::ImageDecoder() = default;

ImageDecoder::~ImageDecoder() {
  *_alive = false;
  // Destroying a joinable thread would end the process, so a running decode is waited out; its
  // result is dropped.
  if (_worker.joinable()) _worker.join();
}

void ImageDecoder::start(std::function<ImagePtr(std::string&)> work, Done done) {
  // One picture at a time: the previous one has been delivered or is about to be.
  if (_worker.joinable()) _worker.join();
  OwedAnswer answer = Loop::current().owe("the image decoder");
  _worker = std::thread([answer = std::move(answer), alive = _alive, work = std::move(work), done = std::move(done)]() mutable {
    std::string why;
    ImagePtr picture = work(why);
    if (!*alive) return;
    answer.post([alive, picture = std::move(picture), why = std::move(why), done = std::move(done)] {
      if (*alive) done(picture, why);
    });
  });
}

void ImageDecoder::decodeBytes(std::vector<std::uint8_t> bytes, Done done) {
  start([bytes = std::move(bytes)](std::string& why) { return Image::decode(bytes, &why); }, std::move(done));
}

void ImageDecoder::load(const MediaPromise& media, Done done) {
  start(
      [media](std::string& why) -> ImagePtr {
        std::error_code ec;
        std::uintmax_t size = std::filesystem::file_size(media.file, ec);
        ImagePtr picture;
        if (ec) {
          why = "cannot read the picture's file";
        } else if (size > kMaxFileBytes) {
          why = "the picture's file is too large";
        } else if (auto bytes = files::readFile(media.file); !bytes) {
          why = "cannot read the picture's file";
        } else {
          picture = Image::decode(*bytes, {.applyExifOrientation = true}, &why);
        }
        // Also runs after a failed read or decode; passing ec keeps a failed removal from throwing
        // on the worker.
        if (media.temporary) std::filesystem::remove(media.file, ec);
        return picture;
      },
      std::move(done));
}

}  // namespace rt
