#pragma once
#include "runtime/core/AppLife.hpp"
#include "runtime/media/AudioMixer.hpp"
#include "runtime/media/VideoEncoder.hpp"

namespace rt {

// The services of one run of the app, owned by its host for as long as the app runs: its life on
// the device, the video encoder (which follows that life) and the real-time mixer feeding it. None
// lives beyond its host, so two hosts in turn in one process share nothing.
struct AppServices {
  AppLife life;
  VideoEncoder encoder{life};
  AudioMixer mixer;
};

}  // namespace rt
