#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace rt {

// Files compiled into the binary (see cmake/EmbedAssets.cmake).
struct AssetEntry {
  const char* name;
  const unsigned char* begin;
  const unsigned char* end;
};

struct AssetRegistration {
  explicit AssetRegistration(const AssetEntry* entries);
};

namespace assets {
// The bytes of an embedded file, by its path relative to its asset folder ("layouts/intro.svg").
std::optional<std::span<const std::uint8_t>> find(const std::string& name);
// Names that begin with the prefix, sorted.
std::vector<std::string> list(const std::string& prefix = "");
}  // namespace assets

}  // namespace rt
