#include "app/base/TextCheckHelper.hpp"

#include <string_view>

namespace {
bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLocalChar(char c) { return isLower(c) || isDigit(c) || c == '.' || c == '_' || c == '-'; }
bool isDomainChar(char c) { return isLower(c) || isDigit(c) || c == '.' || c == '-'; }

// Whether the domain part starting at `from` holds: domain chars, a full stop, then 2..4 letters.
// The domain run may itself contain full stops, so any full stop in it may be the one before the ending.
bool domainMatches(const std::string& s, std::size_t from) {
  std::size_t end = from;
  while (end < s.size() && isDomainChar(s[end])) ++end;
  for (std::size_t dot = from + 1; dot < end; ++dot) {
    if (s[dot] != '.') continue;
    std::size_t letters = 0;
    while (dot + 1 + letters < s.size() && isLower(s[dot + 1 + letters])) ++letters;
    if (letters >= 2) return true;
  }
  return false;
}
}  // namespace

bool TextCheckHelper::isEmptyText(const std::string& text) {
  // UTF-8 spellings of the Unicode white space beyond ASCII: next line, no-break, Ogham space mark,
  // the U+2000 block, line and paragraph separators, narrow no-break, medium mathematical and
  // ideographic space.
  static const char* const wideSpaces[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
      "\xE3\x80\x80"};
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
      continue;
    }
    bool wide = false;
    for (const char* w : wideSpaces) {
      std::string_view ws(w);
      if (text.compare(i, ws.size(), ws) == 0) {
        i += ws.size();
        wide = true;
        break;
      }
    }
    if (!wide) return false;
  }
  return true;
}

bool TextCheckHelper::isValidEmail(const std::string& text) {
  for (std::size_t at = 1; at < text.size(); ++at) {
    if (text[at] != '@' || !isLocalChar(text[at - 1])) continue;
    if (domainMatches(text, at + 1)) return true;
  }
  return false;
}
