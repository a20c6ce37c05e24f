/*
 * Reduces an address to the text that limits count by, masking IPv6 down to its prefix; unparsable
 * text, IPv4 included, returns unchanged.
 */
#include "server/AddressGroup.hpp"

#include <arpa/inet.h>

#include <cstring>

namespace accounts {

std::string addressGroup(const std::string& address, int ipv6PrefixBits) {
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) != 1) return address;
  char text[INET6_ADDRSTRLEN] = "";
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    in_addr v4{};
    std::memcpy(&v4, &v6.s6_addr[12], 4);
    return inet_ntop(AF_INET, &v4, text, sizeof text) ? text : address;
  }
  int bits = ipv6PrefixBits < 0 ? 0 : ipv6PrefixBits > 128 ? 128 : ipv6PrefixBits;
  for (int i = 0; i < 16; ++i) {
    // Prefix bits left for this byte: with 60, bytes 0 to 6 stay whole, byte 7 has keep 4 and mask
    // 0xF0, the rest become zero.
    int keep = bits - 8 * i;
    unsigned char mask = keep >= 8 ? 0xFF : keep <= 0 ? 0 : static_cast<unsigned char>(0xFF << (8 - keep));
    v6.s6_addr[i] &= mask;
  }
  if (!inet_ntop(AF_INET6, &v6, text, sizeof text)) return address;
  return std::string(text) + "/" + std::to_string(bits);
}

}  // namespace accounts
