/*
 * Edits, measures and draws one text field through a Pango layout that is rebuilt lazily. Setters
 * and typing change the real text or the look and call changed(), which marks the layout stale;
 * the next measurement or draw rebuilds it through layout(), together with the capped or bulleted
 * copy in _shown. Caret and selection are code point indices into the real text, and byteOffset()
 * turns them into byte positions in the shown copy. Keyboard edits end in replaceSelection(),
 * which dispatches "change"; setText() does not dispatch it.
 */
#include "runtime/text/TextField.hpp"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include "runtime/core/Log.hpp"

namespace rt {
namespace {

constexpr std::uint32_t kSelectionColor = 0x99C8FF;

// One context for every field, without hinting, so that a field measures the same at any zoom.
PangoContext* sharedContext() {
  // Built on first use and kept for the life of the process; the layouts of all fields are made
  // from it.
  static PangoContext* context = [] {
    PangoContext* c = pango_font_map_create_context(pango_cairo_font_map_get_default());
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(c, options);
    cairo_font_options_destroy(options);
    // Glyph positions stay fractional; rounding to whole units would make widths jump as the scale
    // changes.
    pango_context_set_round_glyph_positions(c, FALSE);
    return c;
  }();
  return context;
}

bool validUtf8(const std::string& s) { return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr); }

std::size_t codePoints(const std::string& s) {
  return static_cast<std::size_t>(g_utf8_strlen(s.data(), static_cast<gssize>(s.size())));
}

void setRgb(cairo_t* cr, std::uint32_t rgb, double alpha = 1) {
  cairo_set_source_rgba(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, alpha);
}

void roundedRect(cairo_t* cr, const Rect& r, double radius) {
  // Capped at half the shorter side so that opposite corners cannot overlap: a 40 by 20 box asked
  // for 15 gets 10.
  radius = std::clamp(radius, 0.0, std::min(r.width, r.height) / 2);
  if (radius <= 0) {
    cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    return;
  }
  // Without a new sub-path cairo would join the current point to the first arc with a line.
  cairo_new_sub_path(cr);
  cairo_arc(cr, r.right() - radius, r.y + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, r.right() - radius, r.bottom() - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, r.x + radius, r.bottom() - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, r.x + radius, r.y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

double fromPango(int v) { return static_cast<double>(v) / PANGO_SCALE; }

// Typing into a single-line field: line breaks, tabs and other control characters are dropped.
std::string withoutControls(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto u = static_cast<unsigned char>(ch);
    // Testing single bytes is enough: each byte of a multi-byte UTF-8 character is 0x80 or more,
    // so it passes and no character is split.
    if (u >= 0x20 && u != 0x7F) out += ch;
  }
  return out;
}

}  // namespace

TextField::TextField(Type type) : _type(type) {}

TextField::~TextField() {
  if (_layout) g_object_unref(_layout);
}

void TextField::setType(Type type) {
  if (_type == type) return;
  _type = type;
  // A static field cannot hold focus; left set, it would go on taking keys and showing a caret.
  if (!isInput()) _focused = false;
  changed();
}

bool TextField::setText(const std::string& utf8) {
  if (!validUtf8(utf8)) {
    log("TextField" + (name.empty() ? std::string() : " " + name) + ": refused text that is not valid UTF-8");
    return false;
  }
  // Setting the same text again leaves caret and selection where they are.
  if (utf8 == _text) return true;
  _text = utf8;
  // The old indices may lie past the end of the new text, so the caret goes to its end.
  _selBegin = _selEnd = length();
  changed();
  return true;
}

std::size_t TextField::length() const { return codePoints(_text); }

void TextField::setTextFormat(const TextFormat& format) {
  if (format == _format) return;
  _format = format;
  changed();
}

void TextField::setDisplayAsPassword(bool v) {
  if (v == _password) return;
  _password = v;
  changed();
}

void TextField::setBox(const Rect& box) {
  _autoSize = false;
  _box = box;
  changed();
}

void TextField::setAnchor(Point baselineAnchor) {
  _autoSize = true;
  _anchor = baselineAnchor;
  changed();
}

void TextField::setPadding(double p) {
  _padding = std::max(0.0, p);
  changed();
}

void TextField::setBackground(std::optional<std::uint32_t> rgb, std::optional<std::uint32_t> border, double cornerRadius) {
  _background = rgb;
  _border = border;
  _cornerRadius = cornerRadius;
  changed();
}

void TextField::changed() {
  _layoutDirty = true;
  invalidate();
}

// Returns the layout after bringing it up to date. It is const for the measuring and drawing
// methods, hence the mutable members, and _shown may be read only after it has run.
PangoLayout* TextField::layout() const {
  if (!_layout) _layout = pango_layout_new(sharedContext());
  if (_layoutDirty) {
    PangoFontDescription* font = pango_font_description_new();
    std::string families = _format.font + ",Comic Neue,DejaVu Sans";
    pango_font_description_set_family(font, families.c_str());
    // A NaN or infinite size becomes 1, since clamping alone would let NaN through to Pango.
    // Finite sizes are held between 1 and kMaxSize.
    pango_font_description_set_absolute_size(font, (std::isfinite(_format.size) ? std::clamp(_format.size, 1.0, TextFormat::kMaxSize) : 1.0) * PANGO_SCALE);
    pango_font_description_set_weight(font, _format.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_layout_set_font_description(_layout, font);
    pango_font_description_free(font);
    pango_layout_set_alignment(_layout, _format.align == TextAlign::Center  ? PANGO_ALIGN_CENTER
                                        : _format.align == TextAlign::Right ? PANGO_ALIGN_RIGHT
                                                                            : PANGO_ALIGN_LEFT);
    // Text given to setText may hold line breaks; in an input field this keeps them from starting
    // new lines.
    pango_layout_set_single_paragraph_mode(_layout, isInput());
    _shown = ShapedText::of(_text, _password);
    pango_layout_set_text(_layout, _shown.text.data(), static_cast<int>(_shown.text.size()));
    _layoutDirty = false;
  }
  return _layout;
}

double TextField::textWidth() const {
  PangoRectangle logical;
  pango_layout_get_extents(layout(), nullptr, &logical);
  return fromPango(logical.width);
}

double TextField::textHeight() const {
  PangoRectangle logical;
  pango_layout_get_extents(layout(), nullptr, &logical);
  return fromPango(logical.height);
}

// The following box is worked out so that the text, not the padded side, meets the anchor.
// Right-aligned at x 100 with text 50 wide and padding 2, the box is 54 wide and starts at 48, so
// the text runs from 50 to 100.
Rect TextField::box() const {
  if (!_autoSize) return _box;
  double w = textWidth() + 2 * _padding, h = textHeight() + 2 * _padding;
  double x = _format.align == TextAlign::Center  ? _anchor.x - w / 2
             : _format.align == TextAlign::Right ? _anchor.x + _padding - w
                                                 : _anchor.x - _padding;
  // The text starts at the box's top plus the padding, so subtracting both baseline and padding
  // puts the baseline on the anchor.
  double baseline = fromPango(pango_layout_get_baseline(layout()));
  return {x, _anchor.y - baseline - _padding, w, h};
}

std::size_t TextField::byteOffset(std::size_t codePoint) const {
  // Called for its effect: it refreshes _shown, which may still describe the previous text.
  layout();
  return _shown.byteOf[std::min(codePoint, _shown.byteOf.size() - 1)];
}

// Begin may exceed end: the direction is kept because the caret sits at the end given, and the
// accessors sort the two. Indices past the text are pulled back to its length.
void TextField::setSelection(std::size_t begin, std::size_t end) {
  std::size_t n = length();
  _selBegin = std::min(begin, n);
  _selEnd = std::min(end, n);
  invalidate();
}

void TextField::onFocusIn() {
  if (!isInput() || _focused) return;
  _focused = true;
  _selBegin = _selEnd = length();
  invalidate();
}

void TextField::onFocusOut() {
  if (!_focused) return;
  _focused = false;
  // The selection closes onto the caret, which stays where it was.
  _selBegin = _selEnd;
  invalidate();
}

// Puts valid UTF-8 in place of the selection, or at the caret when nothing is selected, and leaves
// the caret behind it. The event goes out last, so a listener reads the finished text and caret.
void TextField::replaceSelection(const std::string& utf8) {
  std::size_t from = selectionBegin(), to = selectionEnd();
  // Offsets into the real text, whatever is shown.
  auto real = [this](std::size_t cp) {
    // Walking by code point relies on _text being valid UTF-8, which setText and onTextInput
    // ensure by refusing anything else.
    return static_cast<std::size_t>(g_utf8_offset_to_pointer(_text.c_str(), static_cast<glong>(cp)) - _text.c_str());
  };
  std::size_t a = real(from), b = real(to);
  _text.replace(a, b - a, utf8);
  _selBegin = _selEnd = from + codePoints(utf8);
  changed();
  Event e("change", true);
  dispatch(e);
}

void TextField::onTextInput(const std::string& utf8) {
  if (!_focused) return;
  if (!validUtf8(utf8)) {
    log("TextField" + (name.empty() ? std::string() : " " + name) + ": refused typed text that is not valid UTF-8");
    return;
  }
  std::string typed = withoutControls(utf8);
  // Selected text will be replaced, so it does not count against the limit. With a limit of 10 and
  // 9 code points of which 2 are selected, 7 are kept and 3 fit; typing 5 inserts the first 3.
  // Text that setText already made longer leaves no room.
  if (_maxChars > 0) {
    std::size_t kept = length() - (selectionEnd() - selectionBegin());
    std::size_t room = kept >= static_cast<std::size_t>(_maxChars) ? 0 : _maxChars - kept;
    if (codePoints(typed) > room) {
      // Cut at a code point boundary, so the rest stays valid UTF-8.
      typed.resize(static_cast<std::size_t>(g_utf8_offset_to_pointer(typed.c_str(), static_cast<glong>(room)) - typed.c_str()));
    }
  }
  if (typed.empty()) return;  // nothing of it fits: the selection stays
  replaceSelection(typed);
}

void TextField::onKeyDown(const std::string& key) {
  if (!_focused) return;
  std::size_t n = length();
  bool collapsed = selectionBegin() == selectionEnd();
  if (key == "Backspace" || key == "Delete") {
    // With nothing selected, the neighbouring code point is selected first and then removed like
    // any selection. At the edge of the text the key returns early, without a "change" event.
    if (collapsed) {
      if (key == "Backspace" && _selEnd > 0) _selBegin = _selEnd - 1;
      else if (key == "Delete" && _selEnd < n) _selBegin = _selEnd + 1;
      else return;
    }
    replaceSelection("");
  } else if (key == "Left") {
    // With a selection, Left goes to its start and Right to its end, without a further step.
    std::size_t at = collapsed ? (_selEnd > 0 ? _selEnd - 1 : 0) : selectionBegin();
    setSelection(at, at);
  } else if (key == "Right") {
    std::size_t at = collapsed ? std::min(n, _selEnd + 1) : selectionEnd();
    setSelection(at, at);
  } else if (key == "Home") {
    setSelection(0, 0);
  } else if (key == "End") {
    setSelection(n, n);
  } else if (key == "SelectAll") {
    selectAll();
  }
}

// Scrolls just far enough to show the caret, starting from the last scroll. With 100 available and
// text 180 wide, a caret at 150 gives 50; moving it to 30 then gives 30. The final clamp, here to
// 0 to 80, leaves no gap after the text when it gets shorter.
void TextField::keepCaretInView() const {
  Rect b = box();
  double avail = b.width - 2 * _padding;
  double tw = textWidth();
  if (_autoSize || !isInput() || tw <= avail) {
    _scroll = 0;
    return;
  }
  PangoRectangle pos;
  pango_layout_index_to_pos(layout(), static_cast<int>(byteOffset(_selEnd)), &pos);
  double caretX = fromPango(pos.x);
  if (caretX - _scroll > avail) _scroll = caretX - avail;
  if (caretX - _scroll < 0) _scroll = caretX;
  _scroll = std::clamp(_scroll, 0.0, tw - avail);
}

void TextField::drawContent(cairo_t* cr, const DrawContext&) const {
  Rect b = box();
  PangoLayout* pl = layout();
  cairo_save(cr);
  if (_background || _border) {
    // The outline lies just inside the box, on whole pixels at scale 1.
    roundedRect(cr, _border ? Rect{b.x + 0.5, b.y + 0.5, b.width - 1, b.height - 1} : b, _cornerRadius);
    if (_background) {
      setRgb(cr, *_background);
      // When a border follows, the path is preserved, because the stroke uses the same outline.
      _border ? cairo_fill_preserve(cr) : cairo_fill(cr);
    }
    if (_border) {
      setRgb(cr, *_border);
      cairo_set_line_width(cr, 1);
      cairo_stroke(cr);
    }
  }
  if (!_autoSize) {
    cairo_rectangle(cr, b.x, b.y, b.width, b.height);
    cairo_clip(cr);
  }

  // Has to come before the text position is worked out, which reads _scroll.
  keepCaretInView();
  PangoRectangle logical;
  pango_layout_get_extents(pl, nullptr, &logical);
  double tw = fromPango(logical.width), th = fromPango(logical.height);
  double tx, ty;
  if (_autoSize) {
    tx = b.x + _padding;
    ty = b.y + _padding;
  } else {
    double avail = b.width - 2 * _padding;
    // Text wider than the box is placed from its left end and scrolled, whatever the alignment, to
    // match the offsets that keepCaretInView works with.
    if (_scroll > 0 || (isInput() && tw > avail)) tx = b.x + _padding - _scroll;
    else if (_format.align == TextAlign::Center) tx = b.x + (b.width - tw) / 2;
    else if (_format.align == TextAlign::Right) tx = b.right() - _padding - tw;
    else tx = b.x + _padding;
    ty = b.y + (b.height - th) / 2;
  }
  // Aligns the layout's logical rectangle, rather than its origin, with the chosen corner.
  tx -= fromPango(logical.x);
  ty -= fromPango(logical.y);

  // Painted before the text, so the glyphs stay readable on top of it.
  if (_focused && selectionBegin() != selectionEnd()) {
    PangoRectangle from, to;
    pango_layout_index_to_pos(pl, static_cast<int>(byteOffset(selectionBegin())), &from);
    pango_layout_index_to_pos(pl, static_cast<int>(byteOffset(selectionEnd())), &to);
    setRgb(cr, kSelectionColor);
    cairo_rectangle(cr, tx + fromPango(from.x), ty + fromPango(from.y), fromPango(to.x - from.x), fromPango(from.height));
    cairo_fill(cr);
  }

  setRgb(cr, _format.color);
  cairo_move_to(cr, tx, ty);
  pango_cairo_show_layout(cr, pl);

  if (_focused) {
    PangoRectangle caret;
    pango_layout_index_to_pos(pl, static_cast<int>(byteOffset(_selEnd)), &caret);
    // The caret grows with the type and is never thinner than 1: size 24 gives 1.2, size 40 gives
    // 2. It takes the text colour, still set from drawing the text.
    double w = std::max(1.0, _format.size / 20);
    cairo_rectangle(cr, tx + fromPango(caret.x), ty + fromPango(caret.y), w, fromPango(caret.height));
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

}  // namespace rt
