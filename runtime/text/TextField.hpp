#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "runtime/display/Node.hpp"
#include "runtime/display/Stage.hpp"
#include "runtime/text/ShapedText.hpp"

typedef struct _PangoLayout PangoLayout;

namespace rt {

enum class TextAlign { Left, Center, Right };

// The look of a field's text. The family may be a comma-separated list; the app's friendly font
// and DejaVu Sans are always tried after it.
struct TextFormat {
  static constexpr double kMaxSize = 1000;  // larger sizes are drawn at this one

  std::string font = "Comic Neue";
  double size = 24;  // design units (px)
  bool bold = false;
  std::uint32_t color = 0x000000;  // 0xRRGGBB
  TextAlign align = TextAlign::Left;
  bool operator==(const TextFormat&) const = default;
};

// A text field drawn with Pango, static or input. Its box lives in its own coordinates: either
// fixed (the layout's rectangle; text clipped to it, scrolled to keep the caret in view) or
// following the text, anchored at a baseline point by the alignment.
class TextField : public Node, public InputTarget {
 public:
  enum class Type { Static, Input };

  explicit TextField(Type type = Type::Static);
  ~TextField() override;

  Type type() const { return _type; }
  bool isInput() const { return _type == Type::Input; }
  void setType(Type type);

  const std::string& text() const { return _text; }
  // Refuses text that is not valid UTF-8 (logged; the text stays as it was) and returns false.
  // Very long text, or a pile of marks on one letter, is kept but not all shown (see ShapedText).
  bool setText(const std::string& utf8);
  std::size_t length() const;  // in code points

  // One format for the whole field; set it before the text.
  const TextFormat& textFormat() const { return _format; }
  void setTextFormat(const TextFormat& format);

  // Shows one bullet per character; text() keeps the real text.
  bool displayAsPassword() const { return _password; }
  void setDisplayAsPassword(bool v);

  // Most code points typing may bring the text to; 0 means no limit. setText is not limited.
  void setMaxChars(int n) { _maxChars = n < 0 ? 0 : n; }

  // A fixed box in own coordinates.
  void setBox(const Rect& box);
  // The box follows the text: its baseline passes through the anchor, which is the text's left
  // end, centre or right end as the alignment says.
  void setAnchor(Point baselineAnchor);
  Rect box() const;
  // Space between the box's side and the text.
  double padding() const { return _padding; }
  void setPadding(double p);
  // Fill and outline of the box, 0xRRGGBB; none by default.
  void setBackground(std::optional<std::uint32_t> rgb, std::optional<std::uint32_t> border = std::nullopt,
                     double cornerRadius = 0);

  // Size of the laid-out text (without padding), design units.
  double textWidth() const;
  double textHeight() const;

  // Caret and selection as code point indices; the caret is at the selection's end.
  std::size_t caretIndex() const { return _selEnd; }
  std::size_t selectionBegin() const { return std::min(_selBegin, _selEnd); }
  std::size_t selectionEnd() const { return std::max(_selBegin, _selEnd); }
  void setSelection(std::size_t begin, std::size_t end);
  void selectAll() { setSelection(0, length()); }
  bool hasFocus() const { return _focused; }

  // Keyboard, for input fields (static fields ignore it). Typing dispatches "change".
  Node& focusNode() override { return *this; }
  bool acceptsFocus() const override { return isInput(); }
  void onFocusIn() override;
  void onFocusOut() override;
  void onTextInput(const std::string& utf8) override;
  // "Backspace", "Delete", "Left", "Right", "Home", "End", "SelectAll"; others are ignored.
  void onKeyDown(const std::string& key) override;

  Rect contentBounds() const override { return box(); }
  void drawContent(cairo_t* cr, const DrawContext& ctx) const override;

 private:
  PangoLayout* layout() const;
  void changed();
  void replaceSelection(const std::string& utf8);
  // Where a code point of the text lies in what the layout shows.
  std::size_t byteOffset(std::size_t codePoint) const;
  void keepCaretInView() const;

  Type _type;
  std::string _text;
  TextFormat _format;
  bool _password = false;
  int _maxChars = 0;
  bool _autoSize = true;
  Rect _box;
  Point _anchor;
  double _padding = 2;
  std::optional<std::uint32_t> _background, _border;
  double _cornerRadius = 0;
  std::size_t _selBegin = 0, _selEnd = 0;
  bool _focused = false;
  mutable PangoLayout* _layout = nullptr;
  mutable ShapedText _shown;  // what the layout holds
  mutable bool _layoutDirty = true;
  mutable double _scroll = 0;
};

using TextFieldPtr = std::shared_ptr<TextField>;

}  // namespace rt
