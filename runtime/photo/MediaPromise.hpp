#pragma once
#include <filesystem>
#include <string>

#include "runtime/core/Events.hpp"

namespace rt {

// A picture a camera took or a library handed over, not yet loaded: a file, and whether it is the
// service's own temporary copy (removed once loaded).
struct MediaPromise {
  std::filesystem::path file;
  bool temporary = false;
};

// "complete" of the camera and "select" of the photo library carry the promise.
struct MediaEvent : Event {
  MediaEvent(std::string type, MediaPromise promise) : Event(std::move(type)), data(std::move(promise)) {}
  MediaPromise data;

  // Only events dispatched as MediaEvent carry "complete" or "select".
  static const MediaEvent& of(const Event& e) { return static_cast<const MediaEvent&>(e); }
};

}  // namespace rt
