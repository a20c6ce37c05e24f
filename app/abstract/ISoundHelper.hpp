#pragma once
#include <functional>

#include "app/abstract/Family.hpp"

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
  // The song of this family: its members' lines and their recorded answers.
  virtual void initSoundQueue(const Family& family, Callback completeCallback) = 0;
  // Where on the video's sound track the piece that has just started sits, in ms; negative when it
  // is on none. Its signals come as the device ends the piece before, later than the track has it.
  virtual double pieceTrackMs() const { return -1; }
};
