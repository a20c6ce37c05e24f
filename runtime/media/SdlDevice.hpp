#pragma once
#include <SDL.h>

#include <string>

namespace rt::audio {

// An SDL audio device of float samples at 44,100 Hz (playback or capture), paused when opened.
// Brings up SDL's audio first; returns 0 and sets *why when no device opens.
SDL_AudioDeviceID openSdlDevice(bool capture, int channels, SDL_AudioCallback callback, void* userdata, std::string* why);
// Closes a device from openSdlDevice (0 is allowed) and lets SDL's audio go.
void closeSdlDevice(SDL_AudioDeviceID device);

}  // namespace rt::audio
