#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "runtime/display/Geometry.hpp"

// Parsers for the attribute values a layout reads itself. Each returns nullopt for a value it
// cannot read, so that the loader can name the element.
namespace rt::svg {

// An SVG transform list ("translate(10 20) rotate(45)").
std::optional<Matrix> parseTransform(const std::string& text);

// A node's placement read from a matrix without skew.
struct Placement {
  double x = 0, y = 0, scaleX = 1, scaleY = 1, rotation = 0;
};
std::optional<Placement> decompose(const Matrix& m);

// "fill:#fff;font-size:12px" → {fill: "#fff", font-size: "12px"}.
std::map<std::string, std::string> parseStyle(const std::string& text);
// The style back as text, in its own order of names.
std::string formatStyle(const std::map<std::string, std::string>& style);

// "#rgb", "#rrggbb", "rgb(r, g, b)" or a basic colour name → 0xRRGGBB.
std::optional<std::uint32_t> parseColor(const std::string& text);

// A length in user units: unitless, px or pt.
std::optional<double> parseLength(const std::string& text);

// A clock value in seconds: "2s", "500ms", "1.5", "1min".
std::optional<double> parseClock(const std::string& text);

// "normal", "bold", "bolder", "lighter" or a number from 1 to 1000 → the weight (400 normal, 700 bold).
std::optional<int> parseFontWeight(const std::string& text);

// Numbers separated by white space and/or commas.
std::optional<std::vector<double>> parseNumbers(const std::string& text);

// Splits on ';', trimming each part and dropping a last empty one ("0;1;" is two values).
std::vector<std::string> splitList(const std::string& text);

std::string trim(const std::string& s);

}  // namespace rt::svg
