#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace rt::media {

// FFmpeg's tag readers take the sizes written in a tag as they stand: a file of a hundred bytes
// can have them allocate gigabytes. The tags around an MP3's audio are judged here first, against
// the file's own length and bounds of ours, and FFmpeg is handed only the audio between them (the
// sound never needs a tag).
struct Mp3Audio {
  std::span<const std::uint8_t> frames;  // after the leading ID3v2 tags, before trailing APE tags
  std::string refusal;                   // why the file is refused; empty when it is not
};

// The largest tag, and the largest frame a tag says it holds once unpacked, that is read.
inline constexpr std::size_t kMaxMp3TagBytes = 1u << 20;

Mp3Audio mp3AudioOf(std::span<const std::uint8_t> bytes);

}  // namespace rt::media
