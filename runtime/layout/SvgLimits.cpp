/*
 * Tests numbers and raw text against fixed bounds and leaves the throwing to callers. Failure
 * texts are fragments that others build on: checkLength() gives "further than 1000000 units",
 * checkMatrix() puts "moves" in front and Errors::bounded() "reaches", so a new wording has to fit
 * both. The CSS checks and pathNumbers() scan characters and build no syntax tree.
 */
#include "runtime/layout/SvgLimits.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "runtime/layout/SvgValues.hpp"

namespace rt::svg {

std::optional<std::string> checkMatrix(const Matrix& m) {
  // isfinite is needed because NaN would slip past a > test.
  for (double v : {m.a, m.b, m.c, m.d}) {
    if (!std::isfinite(v) || std::abs(v) > kMaxScale) return "scales by more than " + std::to_string(int(kMaxScale));
  }
  for (double v : {m.tx, m.ty}) {
    if (auto why = checkLength(v)) return "moves " + *why;
  }
  // Scaling both axes by 1e-7 gives 1e-14 and is refused; 1e-5 gives 1e-10 and passes.
  double det = m.a * m.d - m.b * m.c;
  // A zero scale draws nothing, which is harmless; a near-zero one has an inverse past any bound.
  if (det != 0 && std::abs(det) < kMinDeterminant) return "shrinks to almost nothing without vanishing";
  return std::nullopt;
}

std::optional<std::string> checkLength(double v) {
  if (!std::isfinite(v) || std::abs(v) > kMaxCoordinate) return "further than " + std::to_string(int(kMaxCoordinate)) + " units";
  return std::nullopt;
}

std::optional<std::string> checkCssNesting(std::string_view css) {
  int depth = 0;
  for (char ch : css) {
    // A stray closing bracket never takes depth below zero, where it would offset later openings.
    if (ch == '(' || ch == '[' || ch == '{') {
      if (++depth > kMaxCssNesting) return "CSS nested more than " + std::to_string(kMaxCssNesting) + " deep";
    } else if ((ch == ')' || ch == ']' || ch == '}') && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

std::optional<std::string> checkOctaves(const std::string& numOctaves) {
  auto n = parseNumbers(numOctaves);
  if (!n || n->size() != 1 || (*n)[0] > kMaxTurbulenceOctaves)
    return "numOctaves must be a number up to " + std::to_string(kMaxTurbulenceOctaves) + ", not \"" + numOctaves.substr(0, 40) + "\"";
  return std::nullopt;
}

std::optional<std::string> checkFontSizes(std::string_view css) {
  // Splitting at braces as well as semicolons lets one loop take rules and bare declarations:
  // "a{font-size:12px}" yields "a", which has no colon, then "font-size:12px".
  std::size_t start = 0;
  while (start < css.size()) {
    std::size_t end = css.find_first_of(";{}", start);
    if (end == std::string_view::npos) end = css.size();
    std::string decl(css.substr(start, end - start));
    start = end + 1;
    std::size_t colon = decl.find(':');
    if (colon == std::string::npos) continue;
    std::string name = trim(decl.substr(0, colon));
    if (name != "font-size" && name != "font") continue;
    std::string value = decl.substr(colon + 1);
    // Each number in the value is tested whatever its unit, so a weight of 900 in the font
    // shorthand passes under 1000. strtod also takes exponents: 1e4px is 10000 and fails.
    for (const char* p = value.c_str(); *p;) {
      char* after = nullptr;
      double v = std::isdigit(static_cast<unsigned char>(*p)) || *p == '.' ? std::strtod(p, &after) : 0;
      if (after && after != p) {
        if (!(std::abs(v) <= kMaxFontSize)) return name + " \"" + trim(value).substr(0, 40) + "\" is above " + std::to_string(int(kMaxFontSize));
        p = after;
      } else {
        ++p;
      }
    }
  }
  return std::nullopt;
}

std::size_t pathNumbers(std::string_view data) {
  std::size_t count = 0;
  bool inNumber = false, hadPoint = false;
  char prev = ' ';
  for (char ch : data) {
    bool digit = std::isdigit(static_cast<unsigned char>(ch)) != 0;
    bool sign = ch == '-' || ch == '+';
    // Numbers may touch: "-1-2" and "1.5.5" are two each.
    bool starts = (sign && prev != 'e' && prev != 'E') || (ch == '.' && (!inNumber || hadPoint)) || (digit && !inNumber);
    // A sign after e belongs to an exponent, so "1e-5" is one number. In "-.5" the sign starts the
    // number and the point continues it.
    if (starts) {
      ++count;
      hadPoint = false;
    }
    if (ch == '.') hadPoint = true;
    inNumber = digit || sign || ch == '.' || (inNumber && (ch == 'e' || ch == 'E'));
    prev = ch;
  }
  return count;
}

}  // namespace rt::svg
