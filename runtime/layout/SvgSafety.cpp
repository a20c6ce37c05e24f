/*
 * Parses layout bytes and turns down documents with forbidden elements, outside references or
 * values past SvgLimits. Layout::parse() calls readXml(), checkSafe() and checkLimits() in that
 * order, before ClipReader reads the tree. Both walks go depth first over siblings and children
 * and stop at the first offence by throwing through Errors. The limits walk carries a matrix down
 * each branch and one count of path numbers across the whole document.
 */
#include "runtime/layout/SvgSafety.hpp"

#include <libxml/parser.h>

#include <stdexcept>

#include "runtime/layout/SvgLimits.hpp"
#include "runtime/layout/SvgValues.hpp"

namespace rt::svg {

namespace {

void checkUrls(const xmlNode* e, const std::string& v, const Errors& errors) {
  // Looks at every "url(" in the value, skipping spaces and quotes after it. url('#a') passes;
  // url(a.png) and a cut-off "url(" fail.
  for (std::size_t at = v.find("url("); at != std::string::npos; at = v.find("url(", at + 4)) {
    std::size_t i = at + 4;
    while (i < v.size() && (v[i] == ' ' || v[i] == '\'' || v[i] == '"')) ++i;
    if (i >= v.size() || v[i] != '#') errors.fail(e, "url() may only point inside the layout (#id)");
  }
}

// The attribute's transform from the parent's coordinates on to the root's, when it stays within bounds.
Matrix saneTransform(const xmlNode* e, const char* name, const Matrix& parent, const Errors& errors) {
  // The element's own transform applies first, then the parent's, so nesting multiplies:
  // scale(200) inside scale(200) is 40000, above 10000, though each alone passes. The attribute
  // must exist, since the message reads it again.
  Matrix toRoot = errors.transformOf(e, name).then(parent);
  if (auto why = checkMatrix(toRoot)) errors.fail(e, "the transform \"" + attr(e, name)->substr(0, 80) + "\" " + *why);
  return toRoot;
}

// `parent` maps the parent's coordinates to the root's; `pathNumbers` counts for the whole document.
void checkLimits(const xmlNode* e, const Matrix& parent, std::size_t& pathNumbers, const Errors& errors) {
  for (; e; e = e->next) {
    if (e->type != XML_ELEMENT_NODE) continue;
    Matrix toRoot = attr(e, "transform") ? saneTransform(e, "transform", parent, errors) : parent;
    // Gradient and pattern matrices are checked on top of toRoot but not handed to the children.
    for (const char* own : {"gradientTransform", "patternTransform"}) {
      if (attr(e, own)) saneTransform(e, own, toRoot, errors);
    }
    std::string tag = tagOf(e);
    std::optional<std::string> css = tag == "style" ? contentOf(e) : attr(e, "style");
    if (css) {
      if (auto why = checkCssNesting(*css)) errors.fail(e, *why);
      if (auto why = checkFontSizes(*css)) errors.fail(e, *why);
    }
    if (auto size = attr(e, "font-size")) {
      // The attribute is dressed as a declaration because checkFontSizes() looks for a name and a
      // colon.
      if (auto why = checkFontSizes("font-size:" + *size)) errors.fail(e, *why);
    }
    if (auto octaves = attr(e, "numOctaves"); octaves && tag == "feTurbulence") {
      if (auto why = checkOctaves(*octaves)) errors.fail(e, *why);
    }
    for (const char* data : {"d", "points"}) {
      // Qualified because the parameter pathNumbers hides the function.
      if (auto v = attr(e, data)) pathNumbers += svg::pathNumbers(*v);
    }
    if (pathNumbers > kMaxPathNumbers)
      errors.fail(e, "the layout's paths hold more than " + std::to_string(kMaxPathNumbers) + " numbers");
    checkLimits(e->children, toRoot, pathNumbers, errors);
  }
}

}  // namespace

DocPtr readXml(std::span<const std::uint8_t> bytes, const std::string& source) {
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) throw std::runtime_error(source + ": out of memory");
  // No network, no DTD loading, no entity substitution: nothing outside the bytes is read.
  int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_BIG_LINES | XML_PARSE_NOCDATA;
  DocPtr doc(xmlCtxtReadMemory(ctxt, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()),
                               source.c_str(), nullptr, options));
  if (!doc || !ctxt->wellFormed) {
    const xmlError* err = xmlCtxtGetLastError(ctxt);
    // err belongs to the context, so its text is copied before the context is freed.
    std::string message = err && err->message ? trim(err->message) : "not well-formed XML";
    int line = err ? err->line : 0;
    xmlFreeParserCtxt(ctxt);
    throw std::runtime_error(source + ": line " + std::to_string(line) + ": malformed SVG: " + message);
  }
  xmlFreeParserCtxt(ctxt);
  // A DOCTYPE alone passes; one declared entity, even unused, is enough to refuse.
  if (doc->intSubset && (doc->intSubset->entities || doc->intSubset->pentities))
    throw std::runtime_error(source + ": entity declarations are not allowed in a layout");
  return doc;
}

void checkSafe(const xmlNode* e, const Errors& errors) {
  for (; e; e = e->next) {
    // References stay as nodes because the parser was not told to substitute them. The parent is
    // named, being the element that holds them.
    if (e->type == XML_ENTITY_REF_NODE) errors.fail(e->parent, "entity references are not allowed");
    if (e->type != XML_ELEMENT_NODE) continue;
    std::string tag = tagOf(e);
    if (roleOf(tag) == Role::Forbidden) errors.fail(e, "<" + tag + "> is not allowed in a layout");
    for (const xmlAttr* a = e->properties; a; a = a->next) {
      std::string v = valueOf(a);
      std::string name = reinterpret_cast<const char*>(a->name);
      // libxml2 keeps a declared prefix out of the name, so xlink:href is held to this rule too.
      // Only image may carry data:.
      if (name == "href") {
        std::string t = trim(v);
        if (!(t.rfind("#", 0) == 0 || (tag == "image" && t.rfind("data:", 0) == 0)))
          errors.fail(e, "refers to \"" + t.substr(0, 80) + "\" outside the layout; only #id and embedded data: images are allowed");
      }
      checkUrls(e, v, errors);
      if (name.rfind("on", 0) == 0 && name.size() > 2) errors.fail(e, "event handler attributes are not allowed");
    }
    if (tag == "style") {
      // A style sheet's url() sits in element text, which the attribute loop does not reach.
      std::string css = contentOf(e);
      if (css.find("@import") != std::string::npos) errors.fail(e, "@import is not allowed");
      checkUrls(e, css, errors);
    }
    checkSafe(e->children, errors);
  }
}

void checkLimits(const xmlNode* root, const Errors& errors) {
  std::size_t pathNumbers = 0;
  checkLimits(root, Matrix{}, pathNumbers, errors);
}

}  // namespace rt::svg
