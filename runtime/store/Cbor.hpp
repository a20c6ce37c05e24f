#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace rt::cbor {

// The store's own values nest a few levels (a list of records of lists of entries); anything
// deeper did not come from it.
constexpr std::size_t MAX_DEPTH = 32;

// True when the bytes are exactly one well-formed CBOR item whose arrays, maps, tags and chunked
// strings nest at most maxDepth deep. Walks without recursion, so any input is safe to ask about.
bool isShallow(const std::uint8_t* data, std::size_t size, std::size_t maxDepth = MAX_DEPTH);

// One stored value (tags kept as binary subtypes); none when the bytes are not one well-formed
// item within MAX_DEPTH.
std::optional<nlohmann::json> decode(const std::uint8_t* data, std::size_t size);

}  // namespace rt::cbor
