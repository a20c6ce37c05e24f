/*
 * Holds the one process-wide backend, made on first use or after a null was set; replacing it can
 * end references handed out earlier.
 */
#include "runtime/photo/PhotoBackend.hpp"

#include "runtime/photo/EmulatedSources.hpp"

namespace rt::photo {
namespace {
std::shared_ptr<Backend>& current() {
  static std::shared_ptr<Backend> b;
  return b;
}
}  // namespace

Backend& backend() {
  if (!current()) current() = std::make_shared<EmulatedSources>(std::make_shared<EmulatedDevice>());
  return *current();
}

void setBackend(std::shared_ptr<Backend> backend) { current() = std::move(backend); }

}  // namespace rt::photo
