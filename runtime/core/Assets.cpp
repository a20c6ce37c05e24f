/*
 * Collects the embedded files in one name-sorted map, which registration objects fill and the
 * lookups read; the spans point at the embedded bytes without copying them.
 */
#include "runtime/core/Assets.hpp"

#include <map>

namespace rt {
namespace {
std::map<std::string, std::span<const std::uint8_t>>& registry() {
  // Built on first use, so registrations can run during static initialization in whatever order
  // the linker gives.
  static std::map<std::string, std::span<const std::uint8_t>> r;
  return r;
}
}  // namespace

AssetRegistration::AssetRegistration(const AssetEntry* entries) {
  // The table ends at the entry whose name is null; a repeated name replaces the earlier bytes.
  for (const AssetEntry* e = entries; e->name; ++e) {
    registry()[e->name] = std::span<const std::uint8_t>(e->begin, static_cast<std::size_t>(e->end - e->begin));
  }
}

namespace assets {
std::optional<std::span<const std::uint8_t>> find(const std::string& name) {
  auto it = registry().find(name);
  if (it == registry().end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> list(const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& [name, bytes] : registry()) {
    if (name.rfind(prefix, 0) == 0) out.push_back(name);
  }
  return out;
}
}  // namespace assets

}  // namespace rt
