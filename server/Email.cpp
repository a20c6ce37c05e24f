#include "server/Email.hpp"

namespace accounts::email {
namespace {

// Length of the UTF-8 sequence at s[i], or 0 when it is not a valid one (overlong forms, surrogates
// and code points past U+10FFFF included).
std::size_t sequenceLength(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return 1;
  std::size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  unsigned char second = byte(i + 1);
  if (c == 0xE0 && second < 0xA0) return 0;   // overlong
  if (c == 0xED && second > 0x9F) return 0;   // surrogate
  if (c == 0xF0 && second < 0x90) return 0;   // overlong
  if (c == 0xF4 && second > 0x8F) return 0;   // past U+10FFFF
  return n;
}

}  // namespace

bool isAcceptable(std::string_view email) {
  for (std::size_t i = 0; i < email.size();) {
    auto c = static_cast<unsigned char>(email[i]);
    if (c < 0x20 || c == 0x7F) return false;
    // C1 controls, U+0080 to U+009F, are two bytes: C2 80 to C2 9F.
    if (c == 0xC2 && i + 1 < email.size() && static_cast<unsigned char>(email[i + 1]) <= 0x9F) return false;
    std::size_t n = sequenceLength(email, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string key(std::string_view email) {
  auto begin = email.find_first_not_of(' ');
  if (begin == std::string_view::npos) return "";
  auto end = email.find_last_not_of(' ');
  std::string out(email.substr(begin, end - begin + 1));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace accounts::email
