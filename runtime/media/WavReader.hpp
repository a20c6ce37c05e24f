#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace rt::media {

// The samples of a WAV of one channel at 44,100 Hz, 16-bit PCM or 32-bit float. Anything else, and
// any chunk that claims more bytes than the file holds, is refused with the reason in *why.
// Samples that are not finite numbers become silence.
std::optional<std::vector<float>> readMonoWav(std::span<const std::uint8_t> bytes, std::string* why);

}  // namespace rt::media
