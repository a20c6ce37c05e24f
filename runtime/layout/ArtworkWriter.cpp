/*
 * Cuts a layout's XML tree into SVG texts that can each be read alone. The constructor gathers the
 * root's namespace declarations and the shared resources once. run() and element() then produce a
 * body, and piece() puts the declarations, the definitions and the enclosing groups around it.
 * Each piece is kept in _pieces as well as returned, so both share its ownership.
 */
#include "runtime/layout/ArtworkWriter.hpp"

#include "runtime/layout/SvgValues.hpp"

namespace rt {

using svg::escapeXml;

namespace {

// What a node shows itself rather than through its drawing.
const std::set<std::string> kOwnLook = {"opacity", "display", "visibility"};

// The element's style attribute, without the node's own look when asked; empty when nothing is left.
std::string styleOf(const xmlNode* e, bool dropOwnLook) {
  auto s = svg::attr(e, "style");
  if (!s) return "";
  auto style = svg::parseStyle(*s);
  if (dropOwnLook) {
    for (const auto& l : kOwnLook) style.erase(l);
  }
  return style.empty() ? "" : svg::formatStyle(style);
}

}  // namespace

ArtworkWriter::ArtworkWriter(xmlDoc* doc, const xmlNode* svgRoot, double width, double height, const svg::Errors& errors)
    : _doc(doc), _errors(errors), _width(width), _height(height) {
  for (xmlNs* ns = svgRoot->nsDef; ns; ns = ns->next) {
    std::string href = reinterpret_cast<const char*>(ns->href);
    _nsDecls += ns->prefix ? " xmlns:" + std::string(reinterpret_cast<const char*>(ns->prefix)) + "=\"" + escapeXml(href) + "\""
                           : " xmlns=\"" + escapeXml(href) + "\"";
  }
  // Pieces open with an unprefixed svg element, which needs a default namespace even when the
  // root's own declarations hold none. The root must have a namespace, as its ns is read without a
  // test.
  if (!svgRoot->ns->prefix && _nsDecls.find(" xmlns=\"") == std::string::npos) _nsDecls += " xmlns=\"" + std::string(svg::kSvgNs) + "\"";
  collectResources(svgRoot);
}

void ArtworkWriter::collectResources(const xmlNode* e) {
  for (xmlNode* c = e->children; c; c = c->next) {
    if (!svg::isSvg(c)) continue;
    if (svg::roleOf(svg::tagOf(c)) == svg::Role::Resource) {
      // A resource is copied whole and not searched further; other elements are searched at any
      // depth, so definitions inside groups are found too.
      _defs += svg::dump(_doc, c);
      // A style sheet can act on a body that contains neither url( nor href, so from here on every
      // piece gets the definitions. The text search also finds a sheet nested inside a copied
      // resource.
      if (svg::tagOf(c) == "style" || _defs.find("<style") != std::string::npos) _defsHaveStyle = true;
    } else {
      collectResources(c);
    }
  }
}

std::string ArtworkWriter::passedOn(const xmlNode* e, bool dropOwnLook, const std::set<std::string>* skip) {
  static const std::set<std::string> always = {"id", "transform", "style"};
  std::string out;
  for (const xmlAttr* a = e->properties; a; a = a->next) {
    std::string name = reinterpret_cast<const char*>(a->name);
    if (a->ns && a->ns->href) {
      std::string href = reinterpret_cast<const char*>(a->ns->href);
      // Compared by namespace address, so editor attributes are dropped whatever prefix the
      // document gives them.
      if (href == svg::kInkscapeNs || href == svg::kSodipodiNs) continue;
      if (a->ns->prefix) name = std::string(reinterpret_cast<const char*>(a->ns->prefix)) + ":" + name;
    }
    // Prefixed names are dropped except xml:space and xlink:href. The transform is left out
    // because piece() decides whether it still applies, and the style because it is added after
    // the loop, filtered by styleOf().
    if (always.count(name) || name.rfind("data-", 0) == 0 || name.find(':') != std::string::npos) {
      if (name != "xml:space" && name != "xlink:href") continue;
    }
    if (dropOwnLook && kOwnLook.count(name)) continue;
    if (skip && skip->count(name)) continue;
    out += " " + name + "=\"" + escapeXml(svg::valueOf(a)) + "\"";
  }
  if (std::string style = styleOf(e, dropOwnLook); !style.empty()) out += " style=\"" + escapeXml(style) + "\"";
  return out;
}

// The run must not be empty: its first element supplies the place named in error messages.
std::shared_ptr<ArtworkSource> ArtworkWriter::run(const std::vector<xmlNode*>& run, const std::vector<Wrapper>& wrappers,
                                                  std::size_t localFrom) {
  std::string body;
  for (xmlNode* e : run) body += svg::dump(_doc, e);
  return piece(wrappers, localFrom, body, run.front());
}

std::shared_ptr<ArtworkSource> ArtworkWriter::element(xmlNode* e, const std::vector<Wrapper>& wrappers) {
  // Works on a deep copy, because ClipReader still reads the animations from the original element
  // after this call.
  xmlNode* copy = xmlDocCopyNode(e, _doc, 1);
  xmlUnsetProp(copy, BAD_CAST "transform");
  xmlUnsetProp(copy, BAD_CAST "style");
  for (const auto& a : kOwnLook) xmlUnsetProp(copy, BAD_CAST a.c_str());
  if (std::string style = styleOf(e, true); !style.empty()) xmlSetProp(copy, BAD_CAST "style", BAD_CAST style.c_str());
  for (xmlNode* c = copy->children; c;) {
    // The next sibling is fetched first, since the current one may be freed.
    xmlNode* next = c->next;
    if (svg::isAnimation(c)) {
      xmlUnlinkNode(c);
      xmlFreeNode(c);
    }
    c = next;
  }
  std::string body = svg::dump(_doc, copy);
  xmlFreeNode(copy);
  // Passing the full count as localFrom leaves out every wrapper's transform; only their
  // attributes remain.
  return piece(wrappers, wrappers.size(), body, e);
}

std::shared_ptr<ArtworkSource> ArtworkWriter::piece(const std::vector<Wrapper>& wrappers, std::size_t localFrom,
                                                    const std::string& body, const xmlNode* first) {
  // librsvg reads the piece when it is first shown or measured (see ArtworkSource).
  std::string svg = "<svg" + _nsDecls + " width=\"" + std::to_string(_width) + "\" height=\"" + std::to_string(_height) + "\">";
  // The shared definitions only where something may use them: librsvg reads each piece alone.
  bool refers = _defsHaveStyle || body.find("url(") != std::string::npos || body.find("href") != std::string::npos;
  // A wrapper can need the definitions as well, for instance with a gradient fill inherited by a
  // body that has no reference of its own.
  for (const auto& w : wrappers) refers = refers || w.attrs.find("url(") != std::string::npos;
  if (!_defs.empty() && refers) svg += "<defs>" + _defs + "</defs>";
  for (std::size_t i = 0; i < wrappers.size(); ++i) {
    svg += "<g" + wrappers[i].attrs;
    // With three wrappers and localFrom 1, the first is written without its transform and the
    // other two with theirs. The ones left out already count in the node's placement.
    if (i >= localFrom && !wrappers[i].transform.empty()) svg += " transform=\"" + escapeXml(wrappers[i].transform) + "\"";
    svg += ">";
  }
  svg += body;
  for (std::size_t i = 0; i < wrappers.size(); ++i) svg += "</g>";
  svg += "</svg>";
  auto art = std::make_shared<ArtworkSource>(std::move(svg), _errors.where(first), _width, _height);
  _pieces.push_back(art);
  return art;
}

}  // namespace rt
