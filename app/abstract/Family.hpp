#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/core/Image.hpp"

// A byte buffer that is shared, never changed once made: a recorded voice (big-endian float32
// samples, one channel, 44,100 Hz) or the pixels of an image entry. Null means none.
using ByteBuffer = std::vector<std::uint8_t>;
using ByteBufferPtr = std::shared_ptr<const ByteBuffer>;

// One finger of the hand: its framed photo, the family member it stands for (1 to 17) and the
// answer recorded for it. No photo or no voice: none set yet.
struct Finger {
  rt::ImagePtr photo;
  int member = 1;
  ByteBufferPtr voice;
};

// A family as a value: what the screens show and the song sings. Fingers are numbered 1 to 5,
// everywhere.
class Family {
 public:
  static constexpr int FINGERS = 5;
  static bool isFingerNum(int fingerNum) { return fingerNum >= 1 && fingerNum <= FINGERS; }

  const Finger& finger(int fingerNum) const { return _fingers.at(static_cast<std::size_t>(fingerNum - 1)); }
  Finger& finger(int fingerNum) { return _fingers.at(static_cast<std::size_t>(fingerNum - 1)); }

  // 0: none chosen yet.
  int hand = 0;
  int background = 0;
  // Its recorded answers sung in tune and on the beat.
  bool voiceTuned = true;

  bool isFingersSet() const {
    for (const auto& f : _fingers)
      if (!f.photo) return false;
    return true;
  }
  bool isEmptyHand() const {
    for (const auto& f : _fingers)
      if (f.photo) return false;
    return true;
  }
  bool isBackgroundSet() const { return background != 0; }

 private:
  std::array<Finger, FINGERS> _fingers{Finger{nullptr, 1, nullptr}, Finger{nullptr, 2, nullptr},
                                       Finger{nullptr, 3, nullptr}, Finger{nullptr, 4, nullptr},
                                       Finger{nullptr, 5, nullptr}};
};
