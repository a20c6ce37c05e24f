/*
 * Connects a stage and a set of back-ends to the app's services for one host's lifetime.
 * emulatePhone() has to fill the back-ends before the constructor moves them into place. The stage
 * is held by reference, so it must outlive this object.
 */
#include "hosts/common/StageServices.hpp"

#include "runtime/media/EmulatedEncoder.hpp"

namespace hosts {

StageServices::StageServices(rt::Stage& stage, Backends backends) : _frames(stage) {
  for (const char* change : {"activate", "deactivate"}) {
    _lifeToStage.add(_app.life, change, [&stage, change](rt::Event&) {
      rt::Event e(change);
      stage.dispatch(e);
    });
  }
  // Called without a null check, so every host must set it.
  backends.useSoundOutput();
  rt::photo::setBackend(std::move(backends.photos));
  rt::mic::setBackend(std::move(backends.microphone));
  rt::links::setBackend(std::move(backends.links));
  rt::gallery::setBackend(std::move(backends.gallery));
  _app.encoder.setBackend(std::move(backends.encoder));
  _app.encoder.setFrameSource(&_frames);
}

// The encoder needs no reset here because it belongs to _app and goes with it.
StageServices::~StageServices() {
  rt::audio::resetOutput();
  rt::photo::setBackend(nullptr);
  rt::mic::setBackend(nullptr);
  rt::links::setBackend(nullptr);
  rt::gallery::setBackend(nullptr);
}

void StageServices::emulatePhone(const rt::DeviceProfile& device, std::shared_ptr<const rt::EmulatedDevice> emulator,
                                 Backends& backends) {
  // Leaves links, gallery and encoder as the caller set them.
  if (device.platform == "DESKTOP") return;
  backends.links = std::make_shared<rt::links::EmulatedApps>(emulator);
  backends.gallery = std::make_shared<rt::gallery::EmulatedGallery>(emulator);
  backends.encoder = std::make_shared<rt::EmulatedEncoder>(std::move(emulator));
}

}  // namespace hosts
