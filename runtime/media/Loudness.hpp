#pragma once
#include "runtime/media/Sound.hpp"

namespace rt {

// Integrated loudness in LUFS (ITU-R BS.1770: K-weighted, 400 ms blocks, absolute and relative
// gates), as the sound is heard: a mono sound plays on both sides. -inf for silence.
double loudnessLufs(const Sound& sound);

// A sung answer brought into a piece of music that starts at the same moment: the answer with the
// gain that makes the two together as loud as targetLufs (at most kMaxVoiceGainDb louder than it
// came), and a limiter that keeps every sample of the two together within ceiling.
inline constexpr double kMaxVoiceGainDb = 30;
SoundPtr levelInto(const Sound& voice, const Sound& music, double targetLufs, double ceiling);

}  // namespace rt
