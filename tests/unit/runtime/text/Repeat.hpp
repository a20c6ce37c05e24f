#pragma once
#include <cstddef>
#include <string>

namespace text_test {

// `s` n times over: long and piled-up inputs, made in the test rather than stored.
inline std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace text_test
