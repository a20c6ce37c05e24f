#pragma once
#include <functional>

namespace rt {
class VideoEncoder;
}

// A song player: plays the family song, signals its lines and answers, and gets it into the video.
class ISoundHelper {
 public:
  using Callback = std::function<void()>;
  virtual ~ISoundHelper() = default;

  virtual void init(rt::VideoEncoder& encoder, Callback onHandAnimCallback, Callback onZoomAnimCallback,
                    Callback onRepeatAnimCallback, Callback onAudioFinishCallback) = 0;
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual void initSoundQueue(Callback completeCallback) = 0;
  // How long ago, on the video's clock, the piece that has just started sits on the sound track: its
  // signals come as the device ends the piece before, later than the track has it. What the signal
  // starts catches up by this much, so the picture keeps to the sound.
  virtual double lateMs() const { return 0; }
};
