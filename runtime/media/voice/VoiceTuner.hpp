#pragma once
#include <string>
#include <vector>

#include "runtime/media/Sound.hpp"
#include "runtime/media/voice/Melody.hpp"

namespace rt::voice {

// What the tuning did to one take.
struct TuneReport {
  bool changed = false;
  std::string why;        // why the take plays as recorded
  double onset = 0;       // the first sung onset found in the take, in seconds
  double shift = 0;       // how far the take moved earlier, in seconds (negative: later)
  struct Note {
    double start, end;    // in the take as recorded, seconds
    double sungCents;     // Melody's scale
    int targetMidi;       // the melody's note it was taken to, in the octave sung
    double correction;    // cents
  };
  std::vector<Note> notes;
};

// The longest take that is tuned; anything longer plays as recorded.
inline constexpr double kMaxTakeSeconds = 60;

// A sung answer brought in tune and on the beat with the melody it is sung to: each held note's
// pitch moved to the nearest note of the melody sounding with it (in the octave the singer chose),
// its vibrato, glides and formants kept, a change between notes gliding over 50 ms; and the whole
// take moved so that its first sung onset falls on the melody's first note, within its own length.
// Unvoiced sounds pass as they are. A take that is spoken, silent, or cannot be analysed comes
// back as the same sound. Shares the work among `threads` threads, the calling one among them (0:
// as many as the process has cores).
SoundPtr tuneToMelody(const SoundPtr& take, const Melody& melody, TuneReport* report = nullptr, unsigned threads = 0);

// Several takes at once (a family's answers), each with its share of the cores; null stays null.
// What was done to each goes to `reports`, if given.
std::vector<SoundPtr> tuneTakes(const std::vector<SoundPtr>& takes, const Melody& melody,
                                std::vector<TuneReport>* reports = nullptr);

// One line of what the tuning did to a take, for the log.
std::string describe(const TuneReport& report);

}  // namespace rt::voice
