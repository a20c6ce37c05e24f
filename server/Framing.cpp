#include "server/Framing.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

namespace accounts {
namespace {

bool isTokenChar(unsigned char c) {
  return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool isToken(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return isTokenChar(c); }); }

// Field values may hold visible ASCII, spaces, tabs and bytes past 0x7F; no other control byte.
bool isFieldValue(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7F); });
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

Framing refused(int status, const char* what) { return {Framing::State::Refused, status, std::string("bad-request:") + what}; }

}  // namespace

Framing judgeHeaderBlock(std::string_view bytes, std::size_t maxBytes, unsigned maxHeaders) {
  // Empty lines before a request line are tolerated, as the RFC asks of servers.
  std::size_t start = 0;
  while (bytes.substr(start, 2) == "\r\n") start += 2;
  std::string_view rest = bytes.substr(start);
  // A lone CR or LF ends no line here, though some parsers take it as one.
  std::string_view seen = rest.substr(0, std::min(rest.find("\r\n\r\n"), maxBytes + 1));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    bool loneCr = seen[i] == '\r' && i + 1 < seen.size() && seen[i + 1] != '\n';
    bool loneLf = seen[i] == '\n' && (i == 0 || seen[i - 1] != '\r');
    if (loneCr || loneLf) return refused(400, "bare-line-break");
  }
  std::size_t end = rest.find("\r\n\r\n");
  if (end == std::string_view::npos || end + 4 > maxBytes) {
    if (rest.size() <= maxBytes) return {};
    bool lineEnded = rest.substr(0, maxBytes).find("\r\n") != std::string_view::npos;
    return lineEnded ? refused(431, "headers-too-large") : refused(414, "target-too-long");
  }
  std::string_view block = rest.substr(0, end + 2);
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < block.size();) {
    std::size_t eol = block.find("\r\n", at);
    std::string_view line = block.substr(at, eol - at);
    if (line.find_first_of("\r\n") != std::string_view::npos) return refused(400, "bare-line-break");
    lines.push_back(line);
    at = eol + 2;
  }

  std::string_view requestLine = lines.front();
  auto sp1 = requestLine.find(' '), sp2 = requestLine.rfind(' ');
  if (sp1 == std::string_view::npos || sp1 == sp2) return refused(400, "request-line");
  std::string_view method = requestLine.substr(0, sp1), target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1),
                   version = requestLine.substr(sp2 + 1);
  bool targetOk = !target.empty() && std::all_of(target.begin(), target.end(), [](unsigned char c) { return c > 0x20 && c < 0x7F; });
  if (!isToken(method) || !targetOk || (version != "HTTP/1.1" && version != "HTTP/1.0")) return refused(400, "request-line");

  if (lines.size() - 1 > maxHeaders) return refused(431, "too-many-headers");
  // A folded line changes the meaning of the one before it, whatever that is.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].front() == ' ' || lines[i].front() == '\t') return refused(400, "obs-fold");
  }
  int hosts = 0, lengths = 0, encodings = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return refused(400, "header-without-colon");
    std::string_view name = line.substr(0, colon), value = line.substr(colon + 1);
    if (!name.empty() && (name.back() == ' ' || name.back() == '\t')) return refused(400, "whitespace-before-colon");
    if (!isToken(name)) return refused(400, "header-name");
    if (!isFieldValue(value)) return refused(400, "control-byte");
    if (equalsNoCase(name, "host") && ++hosts > 1) return refused(400, "repeated-host");
    if (equalsNoCase(name, "content-length")) {
      std::string_view digits = trimmed(value);
      if (++lengths > 1) return refused(400, "repeated-length");
      if (digits.empty() || digits.size() > 18 || !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); })) {
        return refused(400, "invalid-length");
      }
    }
    if (equalsNoCase(name, "transfer-encoding")) {
      // Exactly "chunked": no other coding is decoded here, and the HTTP library frames no other spelling.
      std::string_view coding = value;
      while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) coding.remove_prefix(1);
      if (++encodings > 1 || !equalsNoCase(coding, "chunked") || version == "HTTP/1.0") return refused(400, "transfer-encoding");
    }
  }
  if (lengths && encodings) return refused(400, "length-and-chunks");
  if (version == "HTTP/1.1" && hosts == 0) return refused(400, "missing-host");
  return {Framing::State::Fine, 0, ""};
}

}  // namespace accounts
