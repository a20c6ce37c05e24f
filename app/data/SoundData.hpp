#pragma once
#include <array>
#include <string>

#include "runtime/media/Sound.hpp"
#include "runtime/media/voice/Melody.hpp"

// The song's pieces, compiled into the app as MP3 assets ("sounds/<name>.mp3").
struct SoundData {
  static constexpr const char* MUSIC_START = "music_start";
  static constexpr const char* MUSIC_END = "music_end";
  static constexpr const char* VOICE_DEFAULT = "how_do_you_do";
  static constexpr const char* MUSIC_HOW_DO_YOU_DO_JOINED = "music_how_do_you_do_joined";
  static constexpr const char* MUSIC_HOW_DO_YOU_DO = "music_how_do_you_do";

  static constexpr const char* DADDY = "daddy_finger";
  static constexpr const char* MOMMY = "mommy_finger";
  static constexpr const char* BABBY = "baby_finger";
  static constexpr const char* SON = "son_finger";
  static constexpr const char* DAUGHTER = "daughter_finger";
  static constexpr const char* BROTHER = "brother_finger";
  static constexpr const char* SISTER = "sister_finger";
  static constexpr const char* GRANDPA = "grandpa_finger";
  static constexpr const char* GRANDMA = "grandma_finger";
  static constexpr const char* UNCLE = "uncle_finger";
  static constexpr const char* AUNT = "aunt_finger";
  static constexpr const char* COUSIN_MALE = "cousin_finger";
  static constexpr const char* COUSIN_FEMALE = "cousin_finger";
  static constexpr const char* FRIEND = "friend_finger";
  static constexpr const char* TEACHER = "teacher_finger";
  static constexpr const char* DOGGIE = "doggie_finger";
  static constexpr const char* KITTY = "kitty_finger";

  // Member lines in type-code order: code n sings entry n - 1.
  static constexpr std::array<const char*, 17> SOUND_ARRAY{DADDY,   MOMMY,   BABBY, SON,         DAUGHTER,      BROTHER,
                                                           SISTER,  GRANDPA, GRANDMA, UNCLE,     AUNT,          COUSIN_MALE,
                                                           COUSIN_FEMALE, FRIEND, TEACHER, DOGGIE, KITTY};

  // The decoded piece; decoded once per run and shared. A piece that does not decode is silence
  // (and a log line), so the song still moves on.
  static rt::SoundPtr sound(const std::string& name);
  // The tune a recorded answer is sung to ("sounds/answer_melody.json", written with the pieces);
  // null, with a log line, when it is missing or does not read.
  static const rt::voice::Melody* answerMelody();
  // The member line of a type code (1 to 17; anything else sings Daddy's line).
  static const char* memberLine(int typeCode);
};
