/*
 * Runs a table of byte strings through rt::cbor::decode and checks which are accepted, then
 * compares the deepest accepted one with what nlohmann's own decoder makes of it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/store/Cbor.hpp"

namespace {

// A depth of 2 gives 81 81 00: two lists around the number 0. The number itself is not counted as
// a level.
std::vector<std::uint8_t> nested(std::size_t depth) {
  std::vector<std::uint8_t> b(depth, 0x81);  // a list of one, depth times over
  b.push_back(0x00);
  return b;
}

}  // namespace

// The smallest inputs at each edge of the walk that guards the decoder.
TEST(Cbor, OnlyOneWholeItemWithinTheDepthIsDecoded) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool decodes;
  };
  std::vector<std::uint8_t> deepest = nested(rt::cbor::MAX_DEPTH), tooDeep = nested(rt::cbor::MAX_DEPTH + 1);
  // Lengths are checked against the bytes present: 83 01 02 promises three elements and brings
  // two, and 7a ff ff ff ff promises 2^32 - 1 bytes of text and brings one.
  const Case cases[] = {
      {"a number", {0x18, 0x2a}, true},
      {"nested as deep as allowed", deepest, true},
      {"one level deeper", tooDeep, false},
      {"nested 100,000 deep", nested(100000), false},
      {"a tag on bytes", {0xd8, 0x2a, 0x42, 1, 2}, true},
      {"tags deeper than allowed", [] { std::vector<std::uint8_t> b(40, 0xc6); b.push_back(0x40); return b; }(), false},
      {"lists and maps of unknown length", {0x9f, 0xbf, 0x61, 'k', 0x01, 0xff, 0xff}, true},
      {"chunked text", {0x7f, 0x61, 'a', 0x61, 'b', 0xff}, true},
      {"a list cut short", {0x83, 0x01, 0x02}, false},
      {"text longer than the input", {0x7a, 0xff, 0xff, 0xff, 0xff, 'a'}, false},
      {"a map of 2^64 - 1 entries", {0xbb, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, false},
      {"a break outside a list", {0xff}, false},
      {"a break inside a list of known length", {0x81, 0xff}, false},
      {"a reserved length", {0x1c}, false},
      {"bytes after the item", {0x01, 0x02}, false},
      {"nothing", {}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rt::cbor::decode(c.bytes.data(), c.bytes.size()).has_value(), c.decodes) << c.what;
  }
  // The table only asks whether a value came back, so this checks that it is the right one.
  EXPECT_EQ(*rt::cbor::decode(deepest.data(), deepest.size()), nlohmann::json::from_cbor(deepest));
}
