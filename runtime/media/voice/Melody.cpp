/*
 * Reads a tune from JSON and puts its notes and plain frequencies on one scale of cents, so that
 * they can be subtracted. fromJson checks each value as it goes and gives up the whole melody at
 * the first bad one.
 */
#include "runtime/media/voice/Melody.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

namespace rt::voice {

// 440 Hz gives 6900 and 880 Hz gives 8100; 0 Hz gives minus infinity.
double hzToCents(double hz) { return 6900 + 1200 * std::log2(hz / 440.0); }

// With A4 at 442 Hz, key 69 comes to about 6907.9.
double Melody::cents(const MelodyNote& note) const { return 100.0 * note.midi + hzToCents(tuningHz) - 6900; }

std::optional<Melody> Melody::fromJson(std::span<const std::uint8_t> bytes, std::string* why) {
  auto fail = [why](const std::string& reason) -> std::optional<Melody> {
    if (why) *why = reason;
    return std::nullopt;
  };
  // With exceptions off, malformed text yields a discarded value, which the object test turns
  // away.
  auto doc = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (!doc.is_object()) return fail("not a JSON object");
  Melody melody;
  if (auto t = doc.find("tuning"); t != doc.end()) {
    if (!t->is_number() || !(t->get<double>() >= 400 && t->get<double>() <= 480)) return fail("tuning out of range");
    melody.tuningHz = t->get<double>();
  }
  auto notes = doc.find("notes");
  if (notes == doc.end() || !notes->is_array() || notes->empty()) return fail("no notes");
  if (notes->size() > kMaxNotes) return fail("too many notes");
  // Starting from 0 also rejects a first note set before the piece begins.
  double last = 0;
  for (const auto& n : *notes) {
    if (!n.is_object()) return fail("a note is not an object");
    auto start = n.find("start"), length = n.find("length"), midi = n.find("midi");
    if (start == n.end() || length == n.end() || midi == n.end() || !start->is_number() || !length->is_number() ||
        !midi->is_number_integer()) {
      return fail("a note lacks its start, length or key");
    }
    MelodyNote note{start->get<double>(), length->get<double>(), 0};
    // Checked at 64 bits before narrowing, or 4294967365 could pass as key 69.
    const auto key = midi->get<std::int64_t>();
    if (key < 0 || key > 127) return fail("a key out of range");
    note.midi = static_cast<int>(key);
    // Rounding in the file may let a note touch the next by a microsecond.
    if (!(note.start >= last - 1e-6) || !(note.length > 0) || !(note.end() <= kMaxSeconds)) {
      return fail("notes out of order or out of range");
    }
    last = note.end();
    melody.notes.push_back(note);
  }
  return melody;
}

}  // namespace rt::voice
