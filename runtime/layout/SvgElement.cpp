/*
 * Answers questions about single libxml2 elements and turns bad values into errors that name the
 * element. Strings that libxml2 allocates are copied into std::string and freed at once, so
 * callers have nothing to release. Property lookups build on ownProp(), which inheritedProp()
 * repeats up the tree and isHidden() and opacityOf() apply to one element. The other Errors checks
 * report through fail(), which throws.
 */
#include "runtime/layout/SvgElement.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "runtime/layout/SvgLimits.hpp"
#include "runtime/layout/SvgValues.hpp"

namespace rt::svg {

// Matching is exact and case-sensitive. A tag outside the table, such as svg itself, gives
// Unknown; checkSafe() refuses only Forbidden tags, so a tag to ban has to be listed here.
Role roleOf(const std::string& tag) {
  static const std::map<std::string, Role> roles = {
      {"g", Role::Drawing},
      {"path", Role::Drawing},
      {"rect", Role::Drawing},
      {"circle", Role::Drawing},
      {"ellipse", Role::Drawing},
      {"line", Role::Drawing},
      {"polyline", Role::Drawing},
      {"polygon", Role::Drawing},
      {"text", Role::Drawing},
      {"image", Role::Drawing},
      {"use", Role::Drawing},
      {"switch", Role::Drawing},
      {"a", Role::Drawing},
      {"defs", Role::Resource},
      {"style", Role::Resource},
      {"linearGradient", Role::Resource},
      {"radialGradient", Role::Resource},
      {"pattern", Role::Resource},
      {"clipPath", Role::Resource},
      {"mask", Role::Resource},
      {"filter", Role::Resource},
      {"marker", Role::Resource},
      {"symbol", Role::Resource},
      {"metadata", Role::Ignored},
      {"title", Role::Ignored},
      {"desc", Role::Ignored},
      {"animateTransform", Role::Animation},
      {"animate", Role::Animation},
      {"set", Role::Animation},
      {"animateMotion", Role::Animation},
      {"animateColor", Role::Animation},
      {"script", Role::Forbidden},
      {"foreignObject", Role::Forbidden},
      {"iframe", Role::Forbidden},
      {"audio", Role::Forbidden},
      {"video", Role::Forbidden},
  };
  auto it = roles.find(tag);
  return it == roles.end() ? Role::Unknown : it->second;
}

std::string tagOf(const xmlNode* e) { return reinterpret_cast<const char*>(e->name); }

// An element in no namespace has a null ns, so an svg element without xmlns is not SVG here.
bool isSvg(const xmlNode* e) {
  return e->type == XML_ELEMENT_NODE && e->ns && e->ns->href && std::string(reinterpret_cast<const char*>(e->ns->href)) == kSvgNs;
}

bool isAnimation(const xmlNode* e) { return isSvg(e) && roleOf(tagOf(e)) == Role::Animation; }

// Without ns this sees only attributes in no namespace. A present but empty attribute gives an
// empty string, not nullopt.
std::optional<std::string> attr(const xmlNode* e, const char* name, const char* ns) {
  xmlChar* v = ns ? xmlGetNsProp(e, BAD_CAST name, BAD_CAST ns) : xmlGetNoNsProp(e, BAD_CAST name);
  if (!v) return std::nullopt;
  std::string s = reinterpret_cast<const char*>(v);
  xmlFree(v);
  return s;
}

std::string valueOf(const xmlAttr* a) {
  xmlChar* raw = xmlNodeListGetString(a->doc, a->children, 1);
  std::string v = raw ? reinterpret_cast<const char*>(raw) : "";
  xmlFree(raw);
  return v;
}

std::string contentOf(const xmlNode* e) {
  xmlChar* raw = xmlNodeGetContent(e);
  std::string v = raw ? reinterpret_cast<const char*>(raw) : "";
  xmlFree(raw);
  return v;
}

std::optional<std::string> labelOf(const xmlNode* e) {
  if (auto l = attr(e, "label", kInkscapeNs)) return l;
  return attr(e, "inkscape:label");  // a prefix used without its declaration
}

bool isLayer(const xmlNode* e) {
  auto mode = attr(e, "groupmode", kInkscapeNs);
  if (!mode) mode = attr(e, "inkscape:groupmode");
  return mode && *mode == "layer";
}

// The style attribute wins, as in CSS: opacity="1" with style="opacity:.5" gives .5. The plain
// attribute counts only when the style lacks the property.
std::optional<std::string> ownProp(const xmlNode* e, const std::string& prop) {
  if (auto s = attr(e, "style")) {
    auto style = parseStyle(*s);
    auto it = style.find(prop);
    if (it != style.end()) return it->second;
  }
  return attr(e, prop.c_str());
}

// The parent of the root is the document node, whose type ends the climb. An explicit inherit is
// passed over, so the nearest real value wins.
std::optional<std::string> inheritedProp(const xmlNode* e, const std::string& prop) {
  for (; e && e->type == XML_ELEMENT_NODE; e = e->parent) {
    if (auto v = ownProp(e, prop); v && *v != "inherit") return v;
  }
  return std::nullopt;
}

// A hidden ancestor is not seen here; callers that descend have to carry that along.
bool isHidden(const xmlNode* e) {
  auto d = ownProp(e, "display");
  auto v = ownProp(e, "visibility");
  return (d && trim(*d) == "none") || (v && (trim(*v) == "hidden" || trim(*v) == "collapse"));
}

// Single quotes stay as they are, so the result fits text and double-quoted attributes.
std::string escapeXml(const std::string& s) {
  std::string out;
  for (char ch : s) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += ch;
    }
  }
  return out;
}

// Formatting is off, so no white space is added. Prefixes declared on an ancestor are not declared
// again in the result.
std::string dump(xmlDoc* doc, xmlNode* e) {
  xmlBufferPtr buf = xmlBufferCreate();
  xmlNodeDump(buf, doc, e, 0, 0);
  std::string out(reinterpret_cast<const char*>(xmlBufferContent(buf)), static_cast<std::size_t>(xmlBufferLength(buf)));
  xmlBufferFree(buf);
  return out;
}

std::string describe(const xmlNode* e) {
  std::string where = "<";
  where += tagOf(e);
  where += '>';
  if (auto l = labelOf(e)) where += " \"" + *l + "\"";
  else if (auto id = attr(e, "id")) where += " id=\"" + *id + "\"";
  where += " (line ";
  where += std::to_string(xmlGetLineNo(e));
  where += ')';
  return where;
}

// A null e leaves the element out of the message, as for a document with no root.
void Errors::fail(const xmlNode* e, const std::string& message) const {
  throw std::runtime_error(_source + ": " + (e ? describe(e) + ": " : "") + message);
}

double Errors::bounded(const xmlNode* e, double v, const std::string& what) const {
  if (auto why = checkLength(v)) fail(e, what + " reaches " + *why);
  return v;
}

Matrix Errors::transformOf(const xmlNode* e, const char* name) const {
  auto t = attr(e, name);
  if (!t) return {};
  auto m = parseTransform(*t);
  if (!m) fail(e, "bad transform \"" + t->substr(0, 80) + "\"");
  return *m;
}

// Out-of-range values are clamped, so 1.5 gives 1 and -0.2 gives 0; a list or unreadable text
// throws. Ancestors' opacity is not multiplied in.
double Errors::opacityOf(const xmlNode* e) const {
  auto o = ownProp(e, "opacity");
  if (!o) return 1;
  auto n = parseNumbers(*o);
  if (!n || n->size() != 1) fail(e, "bad opacity \"" + *o + "\"");
  return std::clamp((*n)[0], 0.0, 1.0);
}

}  // namespace rt::svg
