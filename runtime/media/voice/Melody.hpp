#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace rt::voice {

// One note of a tune: when it starts and how long it lasts, in seconds from the piece's first
// sample, and its key (MIDI numbering, 69 = A4).
struct MelodyNote {
  double start = 0;
  double length = 0;
  int midi = 0;

  double end() const { return start + length; }
};

// A tune that a recorded voice is sung to, as the song's generator wrote it.
struct Melody {
  // The most notes and the longest piece a melody may describe.
  static constexpr std::size_t kMaxNotes = 512;
  static constexpr double kMaxSeconds = 60;

  double tuningHz = 440;  // the pitch of A4
  std::vector<MelodyNote> notes;  // in time order, none overlapping the next

  // The melody of a JSON document {"tuning": 440, "notes": [{"start", "length", "midi"}, ...]};
  // none, with the reason in *why, when any of it is out of shape or out of range.
  static std::optional<Melody> fromJson(std::span<const std::uint8_t> bytes, std::string* why = nullptr);

  // A note's pitch in cents on the scale where MIDI key k is 100 k at a tuning of 440 Hz.
  double cents(const MelodyNote& note) const;
};

// A frequency in cents on the same scale as Melody::cents.
double hzToCents(double hz);

}  // namespace rt::voice
