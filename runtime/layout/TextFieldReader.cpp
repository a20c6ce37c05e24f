/*
 * Fills the text part of a layout plan from a text element or from a group of a box and a text.
 * read picks the branch by tag; both branches take the style from format, the string from
 * textContent and collapse, and the position from anchor, while the group also reads its box
 * through length and paint. Problems go to _errors.fail, and the code after it uses the value just
 * tested, so it relies on fail not returning.
 */
#include "runtime/layout/TextFieldReader.hpp"

#include <algorithm>
#include <set>

#include "runtime/layout/SvgValues.hpp"

namespace rt {

namespace {

using svg::attr;
using svg::tagOf;

// Text content with SVG's white space rules; Inkscape's line tspans become lines.
std::string textContent(const xmlNode* e) {
  // Goes down through nested tspans and joins their text in document order; other child elements
  // add nothing. The break is written before each line tspan but the first tspan of its parent, so
  // lines "A" and "B" give "A\nB" without a break at either end.
  std::string out;
  bool first = true;
  for (const xmlNode* c = e->children; c; c = c->next) {
    if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
      out += reinterpret_cast<const char*>(c->content);
    } else if (svg::isSvg(c) && tagOf(c) == "tspan") {
      auto role = attr(c, "role", svg::kSodipodiNs);
      if (role && *role == "line" && !first) out += '\n';
      out += textContent(c);
      first = false;
    }
  }
  return out;
}

// A run of blanks is only remembered in `space` and written when another character follows, so
// blanks at the start and end vanish: "  a \t b " becomes "a b".
std::string collapse(const std::string& s) {
  std::string out;
  bool space = false;
  for (char ch : s) {
    // Once there is output, a newline is kept as a line break, and blanks around it go: "a \n b"
    // gives "a\nb". A newline before any output counts as a blank.
    if (ch == '\n' && !out.empty()) {
      while (!out.empty() && out.back() == ' ') out.pop_back();
      out += '\n';
      space = false;
      continue;
    }
    if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') {
      space = true;
      continue;
    }
    if (space && !out.empty() && out.back() != '\n') out += ' ';
    space = false;
    out += ch;
  }
  return out;
}

const xmlNode* firstTspan(const xmlNode* e) {
  for (const xmlNode* c = e->children; c; c = c->next) {
    if (svg::isSvg(c) && tagOf(c) == "tspan") return c;
  }
  return nullptr;
}

// "'Comic Neue', cursive" → "Comic Neue": the named families, for Pango's own fallback.
std::string fontFamilies(const std::string& family) {
  static const std::set<std::string> generic = {"serif", "sans-serif", "cursive", "fantasy", "monospace", "system-ui"};
  std::string list;
  std::size_t start = 0;
  // start may equal the size after a trailing comma or for empty text; substr then gives an empty
  // part, which is skipped.
  while (start <= family.size()) {
    std::size_t comma = family.find(',', start);
    std::string one = svg::trim(family.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    // Quotes come off only as a matching pair; the length test keeps a single quote character from
    // counting as both ends.
    if (one.size() >= 2 && (one.front() == '\'' || one.front() == '"') && one.back() == one.front()) one = one.substr(1, one.size() - 2);
    if (!one.empty() && !generic.count(one)) list += (list.empty() ? "" : ",") + one;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return list;
}

class Reader {
 public:
  explicit Reader(const svg::Errors& errors) : _errors(errors) {}

  TextFormat format(const xmlNode* text) const {
    // The first tspan's style stands for the whole field, because a field has one format; styles
    // on later tspans are not read.
    const xmlNode* from = firstTspan(text) ? firstTspan(text) : text;
    auto prop = [&](const char* name) { return svg::inheritedProp(from, name); };
    TextFormat f;
    if (auto family = prop("font-family")) {
      std::string list = fontFamilies(*family);
      // If only generic names were listed, the list is empty and the format keeps its default
      // font.
      if (!list.empty()) f.font = list;
    }
    f.size = 16;
    if (auto size = prop("font-size")) {
      auto v = svg::parseLength(*size);
      // Relative sizes such as "2em" or "120%" fail here, since parseLength knows only px, pt and
      // plain numbers.
      if (!v || *v <= 0) _errors.fail(text, "unsupported font-size \"" + *size + "\" (px, pt or a plain number)");
      f.size = *v;
    }
    if (auto w = prop("font-weight")) {
      auto weight = svg::parseFontWeight(*w);
      if (!weight) _errors.fail(text, "unsupported font-weight \"" + w->substr(0, 40) + "\" (normal, bold, bolder, lighter or 1 to 1000)");
      // The format has just bold or not bold, so weights from 600 up count as bold and 500 does
      // not.
      f.bold = *weight >= 600;
    }
    // Black is SVG's initial fill. "none" and gradient references are not colours to parseColor
    // and are refused below.
    std::string fill = prop("fill").value_or("#000000");
    auto color = svg::parseColor(fill);
    if (!color) _errors.fail(text, "a text field needs a plain fill colour, not \"" + fill + "\"");
    f.color = *color;
    std::string anchor = svg::trim(prop("text-anchor").value_or("start"));
    // "start" leaves align at the default of TextFormat.
    if (anchor == "middle") f.align = TextAlign::Center;
    else if (anchor == "end") f.align = TextAlign::Right;
    else if (anchor != "start") _errors.fail(text, "unsupported text-anchor \"" + anchor + "\"");
    return f;
  }

  Point anchor(const xmlNode* text) const {
    // The text's own coordinate wins, then the first tspan's, then 0. For a list with one position
    // per glyph, "10 20 30", the first number is the anchor.
    auto coord = [&](const char* name) -> double {
      const xmlNode* t = firstTspan(text);
      auto v = attr(text, name);
      if (!v && t) v = attr(t, name);
      if (!v) return 0;
      auto n = svg::parseNumbers(*v);
      if (!n || n->empty()) _errors.fail(text, std::string("bad ") + name + " \"" + *v + "\"");
      return _errors.bounded(text, (*n)[0], name);
    };
    return {coord("x"), coord("y")};
  }

  double length(const xmlNode* e, const char* name, bool required) const {
    auto v = attr(e, name);
    if (!v) {
      if (required) _errors.fail(e, std::string("needs ") + name);
      return 0;
    }
    auto n = svg::parseLength(*v);
    if (!n) _errors.fail(e, std::string("bad ") + name + " \"" + *v + "\"");
    return _errors.bounded(e, *n, name);
  }

  // Returns nullopt for a box part that is not to be drawn. The fallback is used when neither the
  // element nor its ancestors set the property.
  std::optional<std::uint32_t> paint(const xmlNode* e, const char* prop, const char* fallback) const {
    std::string v = svg::trim(svg::inheritedProp(e, prop).value_or(fallback));
    if (v == "none" || v == "transparent") return std::nullopt;
    auto c = svg::parseColor(v);
    if (!c) _errors.fail(e, std::string("a text field's box needs a plain ") + prop + " colour, not \"" + v + "\"");
    double opacity = 1;
    // Comparing through std::string compares the text; two const char* would compare addresses.
    // The product of both opacities only decides whether there is paint: 0.5 gives the same colour
    // as 1, while 0 gives none.
    for (const char* o : {"opacity", prop == std::string("fill") ? "fill-opacity" : "stroke-opacity"}) {
      if (auto ov = svg::ownProp(e, o)) {
        auto n = svg::parseNumbers(*ov);
        if (n && n->size() == 1) opacity *= (*n)[0];
      }
    }
    if (opacity <= 0) return std::nullopt;
    return c;
  }

  void read(xmlNode* e, Layout::Plan& p) const {
    p.kind = Layout::Plan::Kind::Text;
    std::string tag = tagOf(e);
    auto& t = p.text;
    if (tag == "text") {
      // An input field needs a box, which a lone text element cannot supply.
      if (attr(e, "data-input").value_or("") == "true") _errors.fail(e, "an input field is a group of a <rect> (its box) and a <text>");
      t.format = format(e);
      t.text = collapse(textContent(e));
      t.anchor = anchor(e);
      return;
    }
    if (tag != "g") _errors.fail(e, "a txt field must be a <text>, or a group of a <rect> and a <text>");
    xmlNode* rect = nullptr;
    xmlNode* text = nullptr;
    for (xmlNode* c = e->children; c; c = c->next) {
      if (!svg::isSvg(c) || svg::roleOf(tagOf(c)) == svg::Role::Ignored) continue;
      std::string ct = tagOf(c);
      // A second rect or text matches neither of these branches and is refused by the last one.
      // Animation elements may stand in the group and are passed over here.
      if (ct == "rect" && !rect) rect = c;
      else if (ct == "text" && !text) text = c;
      else if (!svg::isAnimation(c)) _errors.fail(c, "a text field group holds one <rect> and one <text>, nothing else");
    }
    if (!rect || !text) _errors.fail(e, "a text field group needs one <rect> (its box) and one <text> (its format)");
    for (xmlNode* c : {rect, text}) {
      if (attr(c, "transform")) _errors.fail(c, "the box and text of a field are placed by the group's transform, not their own");
    }
    t.type = attr(e, "data-input").value_or("") == "true" ? TextField::Type::Input : TextField::Type::Static;
    t.fixedBox = true;
    t.box = {length(rect, "x", false), length(rect, "y", false), length(rect, "width", true), length(rect, "height", true)};
    // A width above 0 also keeps the limits of the padding clamp below in order.
    if (t.box.width <= 0 || t.box.height <= 0) _errors.fail(rect, "a field's box needs a width and a height above 0");
    t.format = format(text);
    t.text = collapse(textContent(text));
    Point at = anchor(text);
    // The padding is the gap between the text's anchor and the box edge it aligns to. With a box
    // at x = 10 and left-aligned text at x = 14 it is 4. Centred text has no such edge and gets 2.
    double pad = t.format.align == TextAlign::Left ? at.x - t.box.x : t.format.align == TextAlign::Right ? t.box.right() - at.x : 2;
    // Text placed outside the box gives a negative gap, which becomes 0; half the width is the
    // most, so the two sides cannot overlap.
    t.padding = std::clamp(pad, 0.0, t.box.width / 2);
    t.background = paint(rect, "fill", "#000000");
    t.border = paint(rect, "stroke", "none");
    if (attr(rect, "rx")) t.radius = length(rect, "rx", false);
  }

 private:
  // Borrowed: the Errors object must outlive the Reader, which readTextField keeps for a single
  // call.
  const svg::Errors& _errors;
};

}  // namespace

void readTextField(xmlNode* e, Layout::Plan& plan, const svg::Errors& errors) { Reader(errors).read(e, plan); }

}  // namespace rt
