#pragma once
#include <array>

#include "app/abstract/Family.hpp"
#include "runtime/media/Sound.hpp"

// A family's recorded answers as the song sings them: read from their voice buffers (whole samples
// only) and, unless the family has it off, brought in tune and on the beat with the answer's
// melody. The buffers themselves stay as they were recorded.
class VoiceTuneHelper {
 public:
  // By finger number 1 to 5 at index 0 to 4: null where a finger has no voice, or one that does
  // not read.
  static std::array<rt::SoundPtr, Family::FINGERS> answerTakes(const Family& family);
};
