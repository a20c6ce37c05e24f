/*
 * Turns the backend's answers into events on the object that asked. Each request captures only a
 * weak pointer, so a source dropped before its answer gets no event, and a live one is held while
 * it dispatches. This needs the object to be owned by a shared_ptr, which the create() functions
 * see to.
 */
#include "runtime/photo/MediaSource.hpp"

#include "runtime/core/Log.hpp"
#include "runtime/core/Loop.hpp"

namespace rt {

void MediaSource::requestPermission() {
  std::weak_ptr<MediaSource> weak = weak_from_this();
  photo::backend().requestPermission(_source, [weak](const std::string& status) {
    auto self = weak.lock();
    if (!self) return;
    Event e("permissionStatus");
    e.code = status;
    self->dispatch(e);
  });
}

void MediaSource::open() {
  std::weak_ptr<MediaSource> weak = weak_from_this();
  bool camera = _source == photo::Source::Camera;
  photo::backend().open(_source, [weak, camera](photo::Answer answer) {
    auto self = weak.lock();
    if (!self) return;
    switch (answer.kind) {
      case photo::Answer::Kind::Picked: {
        MediaEvent e(camera ? "complete" : "select", std::move(answer.media));
        self->dispatch(e);
        break;
      }
      case photo::Answer::Kind::Cancelled:
        self->dispatch("cancel");
        break;
      case photo::Answer::Kind::Failed: {
        Event e("error");
        e.code = answer.why;
        self->dispatch(e);
        break;
      }
    }
  });
}

void CameraUI::launch(const std::string& mediaType) {
  if (mediaType == "image") return open();
  rt::log("CameraUI: media type", mediaType, "is not offered");
  std::weak_ptr<MediaSource> weak = weak_from_this();
  // Posted rather than dispatched here, so that a refusal, like a backend's answer, arrives after
  // launch() has returned.
  rt::post([weak] {
    if (auto self = weak.lock()) {
      Event e("error");
      e.code = "only images";
      self->dispatch(e);
    }
  });
}

}  // namespace rt
