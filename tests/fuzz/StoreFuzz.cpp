// The store's value decoder on any bytes: it gives a value or none, never a crash, a hang or a
// stack overflow; and a value it gives encodes to bytes that decode to the same bytes again.
#include <cstdint>
#include <cstdlib>

#include "runtime/store/Cbor.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = rt::cbor::decode(data, size);
  if (!value) return 0;
  // Compared as bytes: a NaN read back is not equal to itself as a value.
  const auto bytes = nlohmann::json::to_cbor(*value);
  auto back = rt::cbor::decode(bytes.data(), bytes.size());
  if (!back || nlohmann::json::to_cbor(*back) != bytes) std::abort();
  return 0;
}
