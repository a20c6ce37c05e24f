#pragma once
#include <span>
#include <string>
#include <vector>

#include "runtime/media/voice/Melody.hpp"
#include "runtime/media/voice/PitchTrack.hpp"

namespace rt::voice {

// A stretch of a take held on one pitch: where it lies in the take, in seconds, and its pitch in
// cents (Melody's scale) as the ear takes it, its vibrato and glides evened out.
struct SungNote {
  double start = 0;
  double end = 0;
  double cents = 0;
  // Held on its pitch (a sung note) rather than gliding through it (a spoken syllable).
  bool steady = false;
};

// What a recorded answer holds, as far as singing it in tune and on the beat goes.
struct TakeAnalysis {
  bool sung = false;
  std::string why;  // why it is not taken as sung
  double onset = 0;       // where its first sung note begins to sound, in seconds
  double firstSound = 0;  // the first and last moments anything but the room's noise sounds
  double lastSound = 0;
  // How far the take may move, in seconds, earlier (positive) or later (negative) so that its first
  // sung onset lands on the tune's first note, cutting nothing but the room's noise.
  double shift = 0;
  std::vector<SungNote> notes;
};

// A voice is taken as sung when this share of it at least is held on notes.
inline constexpr double kSungShare = 0.45;
// The furthest a take is moved to put it on the beat, in seconds.
inline constexpr double kMaxShift = 1.5;

TakeAnalysis analyseTake(std::span<const float> mono, const std::vector<PitchFrame>& frames, const Melody& melody);

}  // namespace rt::voice
