/*
 * Loads the song's pieces and the answer tune from the app's assets on first use and keeps them
 * for the rest of the run.
 */
#include "app/data/SoundData.hpp"

#include <map>
#include <optional>

#include "runtime/core/Assets.hpp"
#include "runtime/core/Log.hpp"

rt::SoundPtr SoundData::sound(const std::string& name) {
  static std::map<std::string, rt::SoundPtr> decoded;
  auto it = decoded.find(name);
  if (it != decoded.end()) return it->second;
  rt::SoundPtr result;
  if (auto bytes = rt::assets::find("sounds/" + name + ".mp3")) {
    std::string why;
    result = rt::Sound::fromMp3(*bytes, &why);
    if (!result) rt::log("SoundData: cannot decode", name, why);
  } else {
    rt::log("SoundData: no sound asset", name);
  }
  if (!result) result = rt::Sound::fromSamples({});
  // Silence is kept too, so a missing or damaged piece is looked up and logged once, not at each
  // call.
  decoded[name] = result;
  return result;
}

const rt::voice::Melody* SoundData::answerMelody() {
  static const std::optional<rt::voice::Melody> melody = [] {
    std::string why = "no asset";
    std::optional<rt::voice::Melody> read;
    if (auto bytes = rt::assets::find("sounds/answer_melody.json")) read = rt::voice::Melody::fromJson(*bytes, &why);
    if (!read) rt::log("SoundData: no answer melody", why);
    return read;
  }();
  // Points into the static above, so it stays valid for the run and callers must not free it.
  return melody ? &*melody : nullptr;
}

const char* SoundData::memberLine(int typeCode) {
  // Code 17 reads entry 16, KITTY; 0 or 18 becomes 1 and reads entry 0, DADDY.
  if (typeCode < 1 || typeCode > static_cast<int>(SOUND_ARRAY.size())) typeCode = 1;
  return SOUND_ARRAY[static_cast<std::size_t>(typeCode - 1)];
}
