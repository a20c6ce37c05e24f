#pragma once
#include <string>

namespace accounts {

// What every per-address limit counts by: an IPv4 address itself, an IPv6 address by its first
// prefixBits bits (a /64 is what one subscriber or one cloud machine gets, so its addresses are one
// client), IPv4-mapped IPv6 as the IPv4 address. Text that is no address stands for itself.
std::string addressGroup(const std::string& address, int ipv6PrefixBits);

}  // namespace accounts
