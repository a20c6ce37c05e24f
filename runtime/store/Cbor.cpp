#include "runtime/store/Cbor.hpp"

#include <vector>

namespace rt::cbor {

namespace {

constexpr std::uint64_t kUntilBreak = ~std::uint64_t{0};

}  // namespace

bool isShallow(const std::uint8_t* data, std::size_t size, std::size_t maxDepth) {
  if (size > 0 && data == nullptr) return false;
  // Items still owed by each open array, map, tag or chunked string; kUntilBreak for one that
  // ends with a break byte.
  std::vector<std::uint64_t> open;
  std::size_t at = 0;
  bool done = false;
  while (!done) {
    if (at >= size) return false;
    const std::uint8_t initial = data[at++];
    const int major = initial >> 5;
    const int info = initial & 31;

    if (initial == 0xFF) {
      if (open.empty() || open.back() != kUntilBreak) return false;
      open.pop_back();
    } else {
      std::uint64_t arg = static_cast<std::uint64_t>(info);
      bool indefinite = false;
      if (info >= 24 && info <= 27) {
        const std::size_t len = std::size_t{1} << (info - 24);
        if (size - at < len) return false;
        arg = 0;
        for (std::size_t i = 0; i < len; ++i) arg = arg << 8 | data[at++];
      } else if (info == 31) {
        if (major == 0 || major == 1 || major == 6 || major == 7) return false;
        indefinite = true;
      } else if (info > 27) {
        return false;
      }

      std::uint64_t owed = 0;
      switch (major) {
        case 2:
        case 3:
          if (indefinite) {
            owed = kUntilBreak;
          } else {
            if (arg > size - at) return false;
            at += static_cast<std::size_t>(arg);
          }
          break;
        case 4:
          owed = indefinite ? kUntilBreak : arg;
          break;
        case 5:
          // A map owes a key and a value for each entry; past 2^63 entries no input can hold it.
          if (!indefinite && arg > (kUntilBreak >> 1)) return false;
          owed = indefinite ? kUntilBreak : arg * 2;
          break;
        case 6:
          owed = 1;
          break;
        default:
          break;
      }
      if (owed != 0) {
        if (open.size() >= maxDepth) return false;
        open.push_back(owed);
        continue;
      }
    }
    // One item complete: it pays the containers that were waiting for it.
    for (;;) {
      if (open.empty()) {
        done = true;
        break;
      }
      if (open.back() == kUntilBreak) break;
      if (--open.back() != 0) break;
      open.pop_back();
    }
  }
  return at == size;
}

std::optional<nlohmann::json> decode(const std::uint8_t* data, std::size_t size) {
  if (!isShallow(data, size)) return std::nullopt;
  try {
    auto v = nlohmann::json::from_cbor(data, data + size, true, false, nlohmann::json::cbor_tag_handler_t::store);
    if (v.is_discarded()) return std::nullopt;
    return v;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace rt::cbor
