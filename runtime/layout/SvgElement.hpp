#pragma once
#include <libxml/tree.h>

#include <optional>
#include <string>

#include "runtime/display/Geometry.hpp"

// Reading the elements of a parsed SVG document (libxml2): names, attributes, the style they
// inherit, and errors that name the file and the element.
namespace rt::svg {

inline constexpr const char* kSvgNs = "http://www.w3.org/2000/svg";
inline constexpr const char* kInkscapeNs = "http://www.inkscape.org/namespaces/inkscape";
inline constexpr const char* kSodipodiNs = "http://sodipodi.sourceforge.net/DTD/sodipodi-0.dtd";

// What an element is to a layout.
enum class Role {
  Drawing,    // g, path, rect, text, image, use, ...
  Resource,   // defs, style, gradients, clip paths, masks, filters, ...: drawn only where used
  Ignored,    // metadata, title, desc
  Animation,  // animateTransform, animate, set, ...
  Forbidden,  // script, foreignObject, ...: would reach outside the layout
  Unknown,
};
Role roleOf(const std::string& tag);

std::string tagOf(const xmlNode* e);
// An element in the SVG namespace.
bool isSvg(const xmlNode* e);
bool isAnimation(const xmlNode* e);

std::optional<std::string> attr(const xmlNode* e, const char* name, const char* ns = nullptr);
// The value of an attribute node, entities and all.
std::string valueOf(const xmlAttr* a);
// The text an element holds, as one string (a <style>'s style sheet).
std::string contentOf(const xmlNode* e);

// The instance name: inkscape:label.
std::optional<std::string> labelOf(const xmlNode* e);
bool isLayer(const xmlNode* e);

// A presentation property of the element itself: its style attribute over its attribute.
std::optional<std::string> ownProp(const xmlNode* e, const std::string& prop);
// An inherited property, looked up from the element to the root.
std::optional<std::string> inheritedProp(const xmlNode* e, const std::string& prop);
// display:none, visibility:hidden or collapse.
bool isHidden(const xmlNode* e);

std::string escapeXml(const std::string& s);
// The element and what it holds, as SVG text.
std::string dump(xmlDoc* doc, xmlNode* e);

// "<g> \"btnLogin\" (line 12)", or the id when the element has no label.
std::string describe(const xmlNode* e);

// The errors of one document: std::runtime_error with the file and the element named.
class Errors {
 public:
  explicit Errors(std::string source) : _source(std::move(source)) {}
  const std::string& source() const { return _source; }
  // "layouts/login.svg: <g> \"btnLogin\" (line 12)"
  std::string where(const xmlNode* e) const { return _source + ": " + describe(e); }

  [[noreturn]] void fail(const xmlNode* e, const std::string& message) const;
  // v, when it is a length the renderer can take (see SvgLimits).
  double bounded(const xmlNode* e, double v, const std::string& what) const;
  // The element's transform (or gradientTransform, ...) attribute; identity when it has none.
  Matrix transformOf(const xmlNode* e, const char* name = "transform") const;
  // The element's own opacity, from 0 to 1.
  double opacityOf(const xmlNode* e) const;

 private:
  std::string _source;
};

}  // namespace rt::svg
