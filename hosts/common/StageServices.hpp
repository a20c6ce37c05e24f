#pragma once
#include <memory>

#include "runtime/display/Stage.hpp"
#include "runtime/media/AudioOutput.hpp"
#include "runtime/media/VideoEncoder.hpp"
#include "runtime/photo/PhotoBackend.hpp"

namespace hosts {

// The runtime services a host lends its stage to, for as long as this lives: the video encoder's
// real-time capture films the stage as it is drawn now, sound goes to the host's output, photos come
// from its sources. Going, it takes them all back, so the next host in the process starts clean.
class StageServices {
 public:
  using SoundOutput = std::shared_ptr<rt::audio::Output> (*)();
  StageServices(rt::Stage& stage, SoundOutput useSoundOutput, std::shared_ptr<rt::photo::Backend> photos);
  ~StageServices();
  StageServices(const StageServices&) = delete;
  StageServices& operator=(const StageServices&) = delete;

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
};

}  // namespace hosts
