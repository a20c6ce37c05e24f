/*
 * Walks the chunks of a WAV held in memory from front to back and turns its first data chunk into
 * floats, provided a format chunk came before it. The format chunk only fills local variables;
 * they are judged when the data chunk turns up. Chunks of other kinds are stepped over. Every
 * failure leaves through one helper that stores the reason and returns an empty optional.
 */
#include "runtime/media/WavReader.hpp"

#include <bit>
#include <cmath>
#include <cstring>

#include "runtime/media/Sound.hpp"

namespace rt::media {
namespace {

// The top byte is widened first: shifting a byte of 0x80 or more by 24 would not fit a signed int.
std::uint32_t le32(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24); }
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// `why` is written without a check, so callers must pass a real string.
std::optional<std::vector<float>> refuse(std::string* why, std::string reason) {
  *why = std::move(reason);
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<float>> readMonoWav(std::span<const std::uint8_t> b, std::string* why) {
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) {
    return refuse(why, "not a WAV file");
  }
  int format = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  bool haveFmt = false;
  // 64 bits: a chunk size near 4 GiB must move past the end, not wrap back to where it started.
  std::uint64_t pos = 12;
  while (pos + 8 <= b.size()) {
    const std::uint8_t* head = b.data() + pos;
    std::uint64_t size = le32(head + 4);
    // Cannot wrap below zero, as the loop condition guarantees the 8 header bytes.
    std::uint64_t avail = b.size() - pos - 8;
    if (size > avail) {
      return refuse(why, "WAV chunk \"" + std::string(reinterpret_cast<const char*>(head), 4) + "\" of " +
                             std::to_string(size) + " bytes runs past the end of the file");
    }
    const std::uint8_t* body = head + 8;
    if (std::memcmp(head, "fmt ", 4) == 0) {
      if (size < 16) return refuse(why, "WAV format chunk is too short");
      format = le16(body);
      channels = le16(body + 2);
      rate = le32(body + 4);
      bits = le16(body + 14);
      // Reads two bytes at offset 24, hence the minimum of 26.
      if (format == 0xFFFE && size >= 26) format = le16(body + 24);  // extensible: the sub-format
      haveFmt = true;
    } else if (std::memcmp(head, "data", 4) == 0) {
      // Ends in the "no format chunk" refusal below.
      if (!haveFmt) break;
      if (channels != 1 || rate != kSampleRate || !((format == 1 && bits == 16) || (format == 3 && bits == 32))) {
        return refuse(why, "WAV must be mono 44100 Hz 16-bit PCM or 32-bit float, not " + std::to_string(channels) +
                               " channel(s) " + std::to_string(rate) + " Hz format " + std::to_string(format) + " " +
                               std::to_string(bits) + "-bit");
      }
      std::vector<float> out;
      if (format == 1) {
        // An odd last byte is dropped: 5 bytes give 2 samples.
        out.resize(size / 2);
        // -32768 becomes exactly -1.0, while 32767 stays just under 1.0.
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::int16_t>(le16(body + 2 * i)) / 32768.0f;
      } else {
        out.resize(size / 4);
        for (std::size_t i = 0; i < out.size(); ++i) {
          float s = std::bit_cast<float>(le32(body + 4 * i));
          out[i] = std::isfinite(s) ? s : 0.0f;
        }
      }
      return out;
    }
    // Chunks are padded to an even length: a size of 5 advances 8 + 5 + 1 = 14 bytes.
    pos += 8 + size + (size & 1);
  }
  return refuse(why, haveFmt ? "WAV has no data" : "WAV has no format chunk");
}

}  // namespace rt::media
