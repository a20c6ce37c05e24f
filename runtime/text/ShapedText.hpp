#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace rt {

// What a text field hands to the shaper. Outside text (a stored name, a layout's text) can be long
// or pile thousands of combining marks on one letter, which the shaper does not survive; so at most
// kMaxCodePoints code points are shown, and at most kMaxMarks marks on one character (Unicode's
// stream-safe limit). The field's own text is kept whole.
struct ShapedText {
  static constexpr std::size_t kMaxCodePoints = 1000;
  static constexpr std::size_t kMaxMarks = 30;

  // `utf8` must be valid UTF-8. A password shows one bullet per code point.
  static ShapedText of(std::string_view utf8, bool password);

  std::string text;
  // Where each code point of the field's text lies in `text`, and one past the last: a code point
  // that is not shown lies where it would have been.
  std::vector<std::size_t> byteOf;
};

}  // namespace rt
