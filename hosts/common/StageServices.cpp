#include "hosts/common/StageServices.hpp"

namespace hosts {

StageServices::StageServices(rt::Stage& stage, SoundOutput useSoundOutput, std::shared_ptr<rt::photo::Backend> photos)
    : _frames(stage) {
  useSoundOutput();
  rt::photo::setBackend(std::move(photos));
  rt::VideoEncoder::instance().setFrameSource(&_frames);
}

StageServices::~StageServices() {
  rt::VideoEncoder::instance().setFrameSource(nullptr);
  rt::audio::resetOutput();
  rt::photo::setBackend(nullptr);
}

}  // namespace hosts
