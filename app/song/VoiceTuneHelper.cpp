/*
 * Builds one sound per finger from its recorded bytes, then, for a family with tuning on and a
 * melody at hand, replaces the whole set with tuned versions.
 */
#include "app/song/VoiceTuneHelper.hpp"

#include <span>
#include <vector>

#include "app/data/SoundData.hpp"
#include "runtime/core/Log.hpp"
#include "runtime/media/voice/VoiceTuner.hpp"

std::array<rt::SoundPtr, Family::FINGERS> VoiceTuneHelper::answerTakes(const Family& family) {
  // Starts as all nulls, so a finger without a voice keeps its place and later fingers do not
  // shift.
  std::vector<rt::SoundPtr> takes(Family::FINGERS);
  for (int n = 1; n <= Family::FINGERS; ++n) {
    if (const ByteBufferPtr& voice = family.finger(n).voice) {
      // Whole samples only: a stray tail of fewer than four bytes is dropped.
      std::size_t usable = voice->size() / 4 * 4;
      takes[static_cast<std::size_t>(n - 1)] = rt::Sound::fromVoiceBytes(std::span<const std::uint8_t>(voice->data(), usable));
    }
  }
  if (family.voiceTuned) {
    if (const auto* melody = SoundData::answerMelody()) {
      std::vector<rt::voice::TuneReport> reports;
      takes = rt::voice::tuneTakes(takes, *melody, &reports);
      // Reports are read by the same index as the takes, with empty places skipped.
      for (std::size_t i = 0; i < takes.size(); ++i) {
        if (takes[i]) rt::log("Answer of finger", i + 1, "sung", rt::voice::describe(reports[i]));
      }
    }
  }
  return {takes[0], takes[1], takes[2], takes[3], takes[4]};
}
