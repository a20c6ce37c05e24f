/*
 * Turns attribute text into numbers, matrices, colours, lengths, times and style maps, and splits
 * a matrix back into a placement. The parsers that meet numbers go through readNumber, which moves
 * a pointer along null-terminated text and leaves it just past the number, so the caller can judge
 * what follows: a separator, a closing bracket or a unit. Text that cannot be read gives nullopt
 * instead of an exception, and the caller decides how to report it. Calls share no changing state.
 */
#include "runtime/layout/SvgValues.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace rt::svg {

std::string trim(const std::string& s) {
  // The two ends close in on each other, so text made up of white space alone leaves a == b and
  // gives an empty string.
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

namespace {

// Reads one number at p (SVG number syntax, as strtod takes it, without hex or inf).
bool readNumber(const char*& p, double& out) {
  while (std::isspace(static_cast<unsigned char>(*p)) || *p == ',') ++p;
  // The first character must already look like a number, which keeps out the words strtod would
  // accept, such as "nan" and "inf".
  if (!(std::isdigit(static_cast<unsigned char>(*p)) || *p == '-' || *p == '+' || *p == '.')) return false;
  char* end = nullptr;
  out = std::strtod(p, &end);
  // end == p catches a lone sign or dot. The finite test catches "-inf" and values too large for a
  // double.
  if (end == p || !std::isfinite(out)) return false;
  p = end;
  return true;
}

}  // namespace

// Blank text gives an empty vector, not nullopt, so callers that need a value must check the size.
// Separators are optional where strtod stops by itself: "10-5" reads as 10 and -5.
std::optional<std::vector<double>> parseNumbers(const std::string& text) {
  std::vector<double> out;
  const char* p = text.c_str();
  while (true) {
    while (std::isspace(static_cast<unsigned char>(*p)) || *p == ',') ++p;
    if (!*p) break;
    double v;
    // One bad item rejects the whole list: in "10px" the 10 is read, then the "p" fails.
    if (!readNumber(p, v)) return std::nullopt;
    out.push_back(v);
  }
  return out;
}

// Reads one function per turn and folds it into total. For "translate(10 0) scale(2)" the point
// (1, 0) is scaled to (2, 0) first and then moved to (12, 0).
std::optional<Matrix> parseTransform(const std::string& text) {
  Matrix total;
  const char* p = text.c_str();
  while (true) {
    while (std::isspace(static_cast<unsigned char>(*p)) || *p == ',') ++p;
    if (!*p) break;
    std::string fn;
    while (std::isalpha(static_cast<unsigned char>(*p))) fn += *p++;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (*p != '(') return std::nullopt;
    ++p;
    std::vector<double> args;
    while (true) {
      while (std::isspace(static_cast<unsigned char>(*p)) || *p == ',') ++p;
      if (*p == ')') break;
      double v;
      // The end of the text also fails here, so an unclosed "scale(2" is refused and the loop
      // cannot run past the terminator.
      if (!readNumber(p, v)) return std::nullopt;
      args.push_back(v);
    }
    ++p;
    std::size_t n = args.size();
    Matrix t;
    // The argument count is part of each match, so a known name with a wrong count, such as
    // "rotate(45 10)", falls through to the final nullopt.
    if (fn == "matrix" && n == 6) {
      t = {args[0], args[1], args[2], args[3], args[4], args[5]};
    } else if (fn == "translate" && (n == 1 || n == 2)) {
      t = Matrix::translate(args[0], n == 2 ? args[1] : 0);
    } else if (fn == "scale" && (n == 1 || n == 2)) {
      t = Matrix::scale(args[0], n == 2 ? args[1] : args[0]);
    } else if (fn == "rotate" && (n == 1 || n == 3)) {
      t = Matrix::rotate(args[0]);
      // Moves the centre to the origin, turns, and moves it back, so the centre stays put: in
      // "rotate(90 10 0)" the point (10, 0) goes to (0, 0) and returns to (10, 0).
      if (n == 3) t = Matrix::translate(-args[1], -args[2]).then(t).then(Matrix::translate(args[1], args[2]));
    } else if (fn == "skewX" && n == 1) {
      t = {1, 0, std::tan(args[0] * M_PI / 180), 1, 0, 0};
    } else if (fn == "skewY" && n == 1) {
      t = {1, std::tan(args[0] * M_PI / 180), 0, 1, 0, 0};
    } else {
      return std::nullopt;
    }
    // "A B" maps a point through B first, then A.
    total = t.then(total);
  }
  return total;
}

// The image of the x axis (a, b) gives scaleX and the angle; scaleY is the length of (c, d) along
// the y axis turned by that angle. scaleX comes out positive, so a mirror in x (a = -1, d = 1)
// reads as a rotation of 180 with scaleY -1.
std::optional<Placement> decompose(const Matrix& m) {
  Placement p;
  p.x = m.tx;
  p.y = m.ty;
  p.scaleX = std::hypot(m.a, m.b);
  // An x axis of zero length has no direction to take an angle from.
  if (p.scaleX == 0) return std::nullopt;
  double r = std::atan2(m.b, m.a);
  p.rotation = r * 180 / M_PI;
  p.scaleY = m.d * std::cos(r) - m.c * std::sin(r);
  // What is left must be the rotated y axis; anything else is skew.
  double ec = -p.scaleY * std::sin(r) - m.c, ed = p.scaleY * std::cos(r) - m.d;
  // The tolerance grows with the y axis, so rounding in a large matrix does not count as skew: d =
  // 2000 allows an error of 0.002.
  double tolerance = 1e-6 * std::max({1.0, std::abs(m.c), std::abs(m.d)});
  if (std::abs(ec) > tolerance || std::abs(ed) > tolerance || p.scaleY == 0) return std::nullopt;
  if (std::abs(p.rotation) < 1e-9) p.rotation = 0;
  return p;
}

// A repeated name keeps its last value, and a part without a colon or a name is dropped. The split
// is at the first colon, so later ones stay in the value.
std::map<std::string, std::string> parseStyle(const std::string& text) {
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t semi = text.find(';', start);
    if (semi == std::string::npos) semi = text.size();
    std::string decl = text.substr(start, semi - start);
    std::size_t colon = decl.find(':');
    if (colon != std::string::npos) {
      std::string name = trim(decl.substr(0, colon)), value = trim(decl.substr(colon + 1));
      if (!name.empty()) out[name] = value;
    }
    start = semi + 1;
  }
  return out;
}

// std::map sorts by name, so "b:2;a:1" comes back from parseStyle as "a:1;b:2".
std::string formatStyle(const std::map<std::string, std::string>& style) {
  std::string out;
  for (const auto& [name, value] : style) {
    if (!out.empty()) out += ';';
    out += name + ':' + value;
  }
  return out;
}

std::optional<std::uint32_t> parseColor(const std::string& raw) {
  std::string text = trim(raw);
  for (auto& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  auto hex = [](char ch) -> int {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    return -1;
  };
  if (!text.empty() && text[0] == '#') {
    std::uint32_t v = 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
      // Every digit is checked before the shifts below, which would otherwise mix hex's -1 into
      // the colour.
      if (hex(text[i]) < 0) return std::nullopt;
    }
    if (text.size() == 4) {
      // Times 17 doubles a hex digit: "#fa0" gives 15 * 17 = 255, 10 * 17 = 170 and 0, so
      // 0xFFAA00.
      for (std::size_t i = 1; i < 4; ++i) v = (v << 8) | static_cast<std::uint32_t>(hex(text[i]) * 17);
      return v;
    }
    if (text.size() == 7) {
      for (std::size_t i = 1; i < 7; ++i) v = (v << 4) | static_cast<std::uint32_t>(hex(text[i]));
      return v;
    }
    return std::nullopt;
  }
  if (text.rfind("rgb(", 0) == 0 && text.back() == ')') {
    // Five characters go: "rgb(" and ")". The shortest text that gets here is "rgb()", so the
    // length cannot drop below zero.
    auto n = parseNumbers(text.substr(4, text.size() - 5));
    if (!n || n->size() != 3) return std::nullopt;
    std::uint32_t v = 0;
    for (double c : *n) {
      if (c < 0 || c > 255) return std::nullopt;
      v = (v << 8) | static_cast<std::uint32_t>(std::lround(c));
    }
    return v;
  }
  static const std::map<std::string, std::uint32_t> names = {
      {"black", 0x000000}, {"white", 0xFFFFFF}, {"red", 0xFF0000},    {"lime", 0x00FF00},
      {"green", 0x008000}, {"blue", 0x0000FF},  {"yellow", 0xFFFF00}, {"orange", 0xFFA500},
      {"gray", 0x808080},  {"grey", 0x808080},  {"purple", 0x800080}, {"navy", 0x000080},
  };
  auto it = names.find(text);
  if (it == names.end()) return std::nullopt;
  return it->second;
}

namespace {
// The unit is whatever follows the number, trimmed: "12 px" gives 12 and "px". The callers decide
// which units they know.
std::optional<std::pair<double, std::string>> numberAndUnit(const std::string& raw) {
  std::string text = trim(raw);
  const char* p = text.c_str();
  double v;
  if (!readNumber(p, v)) return std::nullopt;
  return std::make_pair(v, trim(p));
}
}  // namespace

std::optional<double> parseLength(const std::string& text) {
  auto nu = numberAndUnit(text);
  if (!nu) return std::nullopt;
  if (nu->second.empty() || nu->second == "px") return nu->first;
  // 12pt is 16 user units.
  if (nu->second == "pt") return nu->first * 4.0 / 3.0;
  return std::nullopt;
}

std::optional<double> parseClock(const std::string& text) {
  auto nu = numberAndUnit(text);
  if (!nu || nu->first < 0) return std::nullopt;
  if (nu->second.empty() || nu->second == "s") return nu->first;
  if (nu->second == "ms") return nu->first / 1000;
  if (nu->second == "min") return nu->first * 60;
  return std::nullopt;
}

std::optional<int> parseFontWeight(const std::string& raw) {
  std::string text = trim(raw);
  if (text == "normal") return 400;
  if (text == "bold" || text == "bolder") return 700;
  if (text == "lighter") return 300;
  auto n = parseNumbers(text);
  if (!n || n->size() != 1 || (*n)[0] < 1 || (*n)[0] > 1000) return std::nullopt;
  return static_cast<int>(std::lround((*n)[0]));
}

// Empty parts in the middle are kept and just one at the end is dropped, so "0;;1" has three parts
// and empty text has none.
std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t semi = text.find(';', start);
    out.push_back(trim(text.substr(start, semi == std::string::npos ? std::string::npos : semi - start)));
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  if (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

}  // namespace rt::svg
