/*
 * Builds small WAV files in memory and checks what the mono reader makes of broken or unusual
 * ones. The helpers write each chunk's claimed size apart from its bytes, so a test can make the
 * two disagree. Files with a false size must be refused with a reason; readable ones must give
 * finite samples.
 */
#include "runtime/media/WavReader.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

namespace {

// A RIFF/WAVE file of the given chunks, each as its id, the size it claims and its bytes.
struct Chunk {
  std::string id;
  // Written as it stands and never compared with the body, which may be shorter, or longer by a
  // pad byte.
  std::uint32_t claimed;
  std::vector<std::uint8_t> body;
};

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  // Low byte first, as RIFF wants it: 44100 is 0xAC44 and becomes 44 AC 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::vector<std::uint8_t> wav(const std::vector<Chunk>& chunks) {
  // The overall size stays 0 in every file built here, so these tests only work with a reader that
  // does not depend on it.
  std::vector<std::uint8_t> out{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  for (const auto& c : chunks) {
    out.insert(out.end(), c.id.begin(), c.id.end());
    put32(out, c.claimed);
    out.insert(out.end(), c.body.begin(), c.body.end());
  }
  return out;
}

// One channel at 44100 Hz; format 1 is integer PCM and 3 is float. For 32 bits the byte rate is
// 176400 and a sample frame takes 4 bytes.
Chunk fmt(int format, int bits) {
  std::vector<std::uint8_t> b;
  auto put16 = [&](int v) { b.insert(b.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}); };
  put16(format);
  put16(1);
  put32(b, 44100);
  put32(b, static_cast<std::uint32_t>(44100 * bits / 8));
  put16(bits / 8);
  put16(bits);
  return {"fmt ", 16, b};
}

Chunk floats(const std::vector<float>& samples) {
  std::vector<std::uint8_t> b;
  // Copies the bit pattern, so NaN and the infinities reach the file unchanged.
  for (float s : samples) put32(b, std::bit_cast<std::uint32_t>(s));
  return {"data", static_cast<std::uint32_t>(b.size()), b};
}

}  // namespace

TEST(WavReader, ChunksThatClaimMoreThanTheFileAreRefused) {
  const auto data = floats({0.5f, -0.5f});
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  // Each file has a single false size and is otherwise well formed, so nothing else can cause the
  // refusal.
  const Case cases[] = {
      // 8 + 0xFFFFFFF7 + 1 wraps to 0 in 32 bits: the reader stood still for ever.
      {"a chunk size that wraps the position", wav({fmt(3, 32), {"LIST", 0xFFFFFFF7u, {}}, data})},
      {"a format chunk past the end", wav({{"fmt ", 1000, fmt(3, 32).body}, data})},
      {"a data chunk past the end", wav({fmt(3, 32), {"data", 0xFFFFFFFFu, data.body}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    EXPECT_FALSE(rt::media::readMonoWav(c.bytes, &why));
    EXPECT_NE(why.find("runs past the end of the file"), std::string::npos) << why;
  }
}

TEST(WavReader, SamplesThatAreNotNumbersBecomeSilence) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  std::string why;
  auto samples = rt::media::readMonoWav(wav({fmt(3, 32), floats({0.25f, std::nanf(""), inf, -inf, -1.0f})}), &why);
  ASSERT_TRUE(samples) << why;
  EXPECT_EQ(*samples, (std::vector<float>{0.25f, 0, 0, 0, -1.0f}));

  // An odd-sized chunk is followed by its pad byte, and may end the file without it.
  auto odd = wav({fmt(1, 16), {"note", 3, {'a', 'b', 'c', 0}}, {"data", 2, {0x00, 0x40}}, {"tail", 1, {'x'}}});
  // "note" claims 3 bytes but carries 4. A reader that did not skip the pad byte would look for
  // the "data" chunk one byte too early.
  samples = rt::media::readMonoWav(odd, &why);
  ASSERT_TRUE(samples) << why;
  // The bytes 00 40 are 0x4000, 16384, and 16384 / 32768 = 0.5.
  EXPECT_EQ(*samples, (std::vector<float>{0.5f}));
}
