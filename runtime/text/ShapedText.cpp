/*
 * Copies a field's text once, code point by code point, into the capped form the shaper gets, with
 * an index from each code point to its output byte.
 */
#include "runtime/text/ShapedText.hpp"

#include <glib.h>

namespace rt {

ShapedText ShapedText::of(std::string_view utf8, bool password) {
  ShapedText out;
  std::size_t shown = 0, marks = 0;
  const char* p = utf8.data();
  const char* end = p + utf8.size();
  while (p < end) {
    const char* next = g_utf8_next_char(p);
    // Noted before the cap is applied, so a skipped code point maps to where the next shown one
    // begins.
    out.byteOf.push_back(out.text.size());
    bool mark = !password && g_unichar_ismark(g_utf8_get_char(p));
    marks = mark ? marks + 1 : 0;
    bool keep = shown < kMaxCodePoints && (!mark || marks <= kMaxMarks);
    if (keep) {
      if (password) out.text += "\u2022";
      else out.text.append(p, static_cast<std::size_t>(next - p));
      ++shown;
    }
    p = next;
  }
  out.byteOf.push_back(out.text.size());
  return out;
}

}  // namespace rt
