/*
 * Splits a form body at each '&', then each field at its first '=', and runs both halves through
 * decode, which undoes the escapes and enforces the length limit. Pairs land in out in body order,
 * with repeated names kept. The first bad field stops the parse, and out may then still hold the
 * fields before it.
 */
#include "server/Form.hpp"

namespace accounts {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool decode(std::string_view in, std::size_t maxBytes, std::string& out, std::string& error) {
  out.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '+') {
      c = ' ';
    } else if (c == '%') {
      // Both digits must lie inside the input: "%4" has size 2, so i + 2 is not below it and the
      // escape is refused.
      if (i + 2 >= in.size() || hexValue(in[i + 1]) < 0 || hexValue(in[i + 2]) < 0) {
        error = "invalid percent-encoding";
        return false;
      }
      c = static_cast<char>(hexValue(in[i + 1]) * 16 + hexValue(in[i + 2]));
      i += 2;
    }
    if (c == '\0') {
      error = "NUL byte in a field";
      return false;
    }
    if (out.size() == maxBytes) {
      error = "field too long";
      return false;
    }
    out.push_back(c);
  }
  return true;
}

}  // namespace

bool parseForm(std::string_view body, std::size_t maxBytes, Form& out, std::string& error) {
  out.clear();
  if (body.empty()) {
    error = "empty form";
    return false;
  }
  std::size_t start = 0;
  // The <= gives a trailing '&' its own empty field: "a=1&" reaches start 4 with size 4 and is
  // refused as malformed.
  while (start <= body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string_view::npos) end = body.size();
    std::string_view field = body.substr(start, end - start);
    std::size_t eq = field.find('=');
    if (field.empty() || eq == std::string_view::npos || eq == 0) {
      error = "malformed field";
      return false;
    }
    std::string name, value;
    if (!decode(field.substr(0, eq), maxBytes, name, error) || !decode(field.substr(eq + 1), maxBytes, value, error)) {
      return false;
    }
    out.emplace_back(std::move(name), std::move(value));
    start = end + 1;
  }
  return true;
}

}  // namespace accounts
