#pragma once
#include <memory>

#include "runtime/core/Device.hpp"
#include "runtime/core/EmulatedDevice.hpp"
#include "runtime/display/Stage.hpp"
#include "runtime/media/AppServices.hpp"
#include "runtime/media/AudioOutput.hpp"
#include "runtime/media/Gallery.hpp"
#include "runtime/media/MicrophoneBackend.hpp"
#include "runtime/media/VideoEncoder.hpp"
#include "runtime/native/Links.hpp"
#include "runtime/photo/PhotoBackend.hpp"

namespace hosts {

// The app's services, owned by the host for as long as this lives, with its stage and its device's
// back-ends lent to them: the app's life goes to the stage as its "activate" and "deactivate", the
// video encoder's real-time capture films the stage as it is drawn now, sound goes to the host's
// output; photos, the microphone, the installed-app check and the gallery come from its back-ends
// (null photos: an emulated device's with no fixtures; null links, gallery and encoder: the desktop's
// scheme handlers, its videos folder, the encoder in the process). Going, it takes them all back, so
// the next host in the process starts clean.
class StageServices {
 public:
  using SoundOutput = std::shared_ptr<rt::audio::Output> (*)();
  struct Backends {
    SoundOutput useSoundOutput = nullptr;
    std::shared_ptr<rt::photo::Backend> photos;
    std::shared_ptr<rt::mic::Backend> microphone;
    std::shared_ptr<rt::links::Backend> links;
    std::shared_ptr<rt::gallery::Backend> gallery;
    std::shared_ptr<rt::EncoderBackend> encoder;
  };
  // An emulated phone answers for its installed apps, its gallery and its encoder's readiness
  // whichever host runs it; a desktop profile asks the desktop (its scheme handlers, its videos
  // folder, the encoder in the process).
  static void emulatePhone(const rt::DeviceProfile& device, std::shared_ptr<const rt::EmulatedDevice> emulator,
                           Backends& backends);
  StageServices(rt::Stage& stage, Backends backends);
  ~StageServices();
  StageServices(const StageServices&) = delete;
  StageServices& operator=(const StageServices&) = delete;

  rt::AppServices& app() { return _app; }

 private:
  // The stage at its full-screen size, which follows its orientation.
  class StageFrames : public rt::FrameSource {
   public:
    explicit StageFrames(rt::Stage& stage) : _stage(stage) {}
    int width() const override { return _stage.fullScreenWidth(); }
    int height() const override { return _stage.fullScreenHeight(); }
    const rt::Image& picture() override { return _stage.render(); }

   private:
    rt::Stage& _stage;
  };

  StageFrames _frames;
  rt::AppServices _app;
  rt::Listeners _lifeToStage;
};

}  // namespace hosts
