#pragma once
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/abstract/Family.hpp"
#include "runtime/core/Image.hpp"

// One photo of a session record: width × height pixels, rows from the top, each pixel four bytes
// alpha, red, green, blue (a big-endian 0xAARRGGBB).
struct ImageEntry {
  ByteBufferPtr byteArray;
  int width = 0;
  int height = 0;

  static ImageEntry fromImage(const rt::Image& image);
  // An opaque image (the stored alpha is ignored); null when the entry's sizes disagree.
  rt::ImagePtr toImage() const;
  bool isWhole() const;
};

// One saved family, as kept in the local store under "sessions". A new family that is no record
// yet is kept in the same form, its fingers without a photo as null image entries.
class FamilySession {
 public:
  static constexpr std::size_t FINGERS = 5;
  // A record holds all five photos; a new family's copy any number of them.
  enum class Photos { Five, AnyNumber };

  FamilySession(double time, std::array<ImageEntry, FINGERS> images, std::array<ByteBufferPtr, FINGERS> voices,
                std::array<int, FINGERS> types, int hand, int background);

  double time;
  std::array<ImageEntry, FINGERS> images;
  std::array<ByteBufferPtr, FINGERS> voices;
  std::array<int, FINGERS> types;
  int hand;
  int background;
  // Recorded answers sung in tune and on the beat; a record stored before there was a choice
  // has it on.
  bool voiceTuned = true;
  // Unset (NaN) or 0: no video was made from this record yet.
  double videoTime = std::numeric_limits<double>::quiet_NaN();
  // The video in the app's storage was made from this record (one record at most).
  bool lastVideo = false;

  bool isVideoTimeSet() const { return videoTime == videoTime && videoTime != 0; }

  // True when both are stored alike; byte buffers, never changed once made, compare by identity.
  bool storedAlike(const FamilySession& other) const;

  nlohmann::json toJson() const;
  // Null, with the reason in *why, unless every field reads whole and within its range. The byte
  // buffers are moved out of value, not copied.
  static std::shared_ptr<FamilySession> fromJson(nlohmann::json value, std::string* why, Photos photos = Photos::Five);
};
