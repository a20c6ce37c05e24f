#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/display/Geometry.hpp"

// Bounds on what a layout may ask of the renderer. A layout far outside them is not a drawing but
// a way to stop the app (a scale that overflows cairo, selectors nested past librsvg's stack, a
// filter or path that renders for minutes), so the loader refuses it with the element named.
// Each check returns the reason a value breaks the bounds, or nothing.
namespace rt::svg {

// Coordinates and lengths in user units; the design space is under 1,300 units across.
inline constexpr double kMaxCoordinate = 1e6;
// Of the matrix from an element to the document, for any nesting.
inline constexpr double kMaxScale = 1e4;
inline constexpr double kMinDeterminant = 1e-12;
inline constexpr int kMaxCssNesting = 16;
// Beyond about ten octaves turbulence adds nothing visible at 8 bits per channel.
inline constexpr int kMaxTurbulenceOctaves = 10;
// Numbers in all path data and point lists of one document.
inline constexpr std::size_t kMaxPathNumbers = 100000;
// Of any font size, in any unit: the shaper and librsvg's text layout overflow far beyond it.
inline constexpr double kMaxFontSize = 1000;

std::optional<std::string> checkMatrix(const Matrix& m);
std::optional<std::string> checkLength(double v);
// Brackets of any kind in a style sheet or a style attribute.
std::optional<std::string> checkCssNesting(std::string_view css);
std::optional<std::string> checkOctaves(const std::string& numOctaves);
// The font-size and font declarations of a style sheet or a style attribute ("font-size:12px").
std::optional<std::string> checkFontSizes(std::string_view css);

// How many numbers path data ("M0 0L10 10"), or a point list, holds.
std::size_t pathNumbers(std::string_view data);

}  // namespace rt::svg
