#include "hosts/common/StageServices.hpp"

#include "runtime/media/VideoEncoder.hpp"

namespace hosts {

StageServices::StageServices(rt::Stage& stage, SoundOutput useSoundOutput, std::shared_ptr<rt::photo::Backend> photos) {
  useSoundOutput();
  rt::photo::setBackend(std::move(photos));
  // The encoder copies the pixels inside the call, so the stage's own picture is lent without a copy.
  rt::VideoEncoder::instance().setFrameSource([&stage] {
    const rt::Image& picture = stage.render();
    return rt::ImagePtr(std::shared_ptr<void>(), const_cast<rt::Image*>(&picture));
  });
}

StageServices::~StageServices() {
  rt::VideoEncoder::instance().setFrameSource(nullptr);
  rt::audio::resetOutput();
  rt::photo::setBackend(nullptr);
}

}  // namespace hosts
