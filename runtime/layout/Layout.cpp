#include "runtime/layout/Layout.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include "runtime/core/Assets.hpp"
#include "runtime/layout/Artwork.hpp"
#include "runtime/layout/SvgLimits.hpp"
#include "runtime/layout/SvgValues.hpp"
#include "runtime/text/TextField.hpp"

namespace rt {

namespace {
constexpr const char* kSvgNs = "http://www.w3.org/2000/svg";
constexpr const char* kInkscapeNs = "http://www.inkscape.org/namespaces/inkscape";
constexpr const char* kSodipodiNs = "http://sodipodi.sourceforge.net/DTD/sodipodi-0.dtd";

const std::set<std::string> kDrawing = {"g",        "path",    "rect", "circle", "ellipse", "line", "polyline",
                                        "polygon",  "text",    "image", "use",   "switch",  "a"};
const std::set<std::string> kResources = {"defs", "style", "linearGradient", "radialGradient", "pattern",
                                          "clipPath", "mask", "filter", "marker", "symbol"};
const std::set<std::string> kIgnored = {"metadata", "title", "desc"};
const std::set<std::string> kAnimations = {"animateTransform", "animate", "set", "animateMotion", "animateColor"};
const std::set<std::string> kForbidden = {"script", "foreignObject", "iframe", "audio", "video"};
// Per-frame samples of every animation of a layout: what sampling costs, and at most what it keeps
// (about 100 bytes each).
constexpr std::size_t kMaxAnimationSamples = 200000;
}  // namespace

struct Layout::Plan {
  enum class Kind { Clip, Art, Text };
  Kind kind = Kind::Clip;
  std::string name;
  svg::Placement at;
  double alpha = 1;
  bool visible = true;
  int frame = 0;  // 0: on every frame of its clip; N: on frame N only

  std::shared_ptr<ArtworkSource> art;

  struct Text {
    TextField::Type type = TextField::Type::Static;
    TextFormat format;
    std::string text;
    bool fixedBox = false;
    Rect box;
    Point anchor;
    double padding = 2;
    std::optional<std::uint32_t> background, border;
    double radius = 0;
  } text;

  std::vector<Plan> children;
  std::vector<std::vector<std::size_t>> frames;  // children each frame shows; empty: no frames
  std::vector<std::size_t> always;               // children above the frames, on every frame
  struct Track {
    std::size_t child;
    std::vector<FrameProps> perFrame;
  };
  std::vector<Track> tracks;
  bool loops = false;
};

Layout::~Layout() = default;

namespace {

using Plan = Layout::Plan;

std::string tagOf(const xmlNode* e) { return reinterpret_cast<const char*>(e->name); }

bool isSvg(const xmlNode* e) {
  return e->type == XML_ELEMENT_NODE && e->ns && e->ns->href && std::string(reinterpret_cast<const char*>(e->ns->href)) == kSvgNs;
}

std::optional<std::string> attr(const xmlNode* e, const char* name, const char* ns = nullptr) {
  xmlChar* v = ns ? xmlGetNsProp(e, BAD_CAST name, BAD_CAST ns) : xmlGetNoNsProp(e, BAD_CAST name);
  if (!v) return std::nullopt;
  std::string s = reinterpret_cast<const char*>(v);
  xmlFree(v);
  return s;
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

std::string dump(xmlDoc* doc, xmlNode* node) {
  xmlBufferPtr buf = xmlBufferCreate();
  xmlNodeDump(buf, doc, node, 0, 0);
  std::string out(reinterpret_cast<const char*>(xmlBufferContent(buf)), static_cast<std::size_t>(xmlBufferLength(buf)));
  xmlBufferFree(buf);
  return out;
}

// A group's attributes that pass down to what it holds, as they would be written in a <g>.
struct Wrapper {
  std::string attrs;
  std::string transform;
};

// An animation element read into keyframes.
struct Animation {
  xmlNode* element;
  enum class Kind { Translate, Rotate, Scale, Opacity } kind;
  std::vector<std::vector<double>> values;
  std::vector<double> keyTimes;
  bool discrete = false;
  bool additive = false;
  double dur = 0;
  double repeat = 1;  // 0: indefinitely
  double active() const { return repeat == 0 ? dur : dur * repeat; }
};

// The animations of one node, for the clip that holds it.
struct Animated {
  std::size_t child;
  Matrix toClip;
  Matrix base;
  double alphaFactor;
  std::vector<Animation> animations;
};

class Reader {
 public:
  Reader(xmlDoc* doc, std::string source) : _doc(doc), _source(std::move(source)) {}

  void read(Layout::Plan& root, double& width, double& height) {
    xmlNode* svgRoot = xmlDocGetRootElement(_doc);
    if (!svgRoot || !isSvg(svgRoot) || tagOf(svgRoot) != "svg") fail(svgRoot, "the document is not an SVG drawing");
    checkSafe(svgRoot);
    checkLimits(svgRoot, Matrix{});
    for (xmlNs* ns = svgRoot->nsDef; ns; ns = ns->next) {
      std::string href = reinterpret_cast<const char*>(ns->href);
      _nsDecls += ns->prefix ? " xmlns:" + std::string(reinterpret_cast<const char*>(ns->prefix)) + "=\"" + escapeXml(href) + "\""
                             : " xmlns=\"" + escapeXml(href) + "\"";
    }
    if (!svgRoot->ns->prefix && _nsDecls.find(" xmlns=\"") == std::string::npos) _nsDecls += " xmlns=\"" + std::string(kSvgNs) + "\"";
    collectResources(svgRoot);

    Matrix toRoot;
    std::string rootShift;
    width = height = 0;
    if (auto vb = attr(svgRoot, "viewBox")) {
      auto n = svg::parseNumbers(*vb);
      if (!n || n->size() != 4 || (*n)[2] <= 0 || (*n)[3] <= 0) fail(svgRoot, "bad viewBox \"" + *vb + "\"");
      for (double v : *n) bounded(svgRoot, v, "the viewBox");
      toRoot = Matrix::translate(-(*n)[0], -(*n)[1]);
      if ((*n)[0] != 0 || (*n)[1] != 0) rootShift = "translate(" + std::to_string(-(*n)[0]) + "," + std::to_string(-(*n)[1]) + ")";
      width = (*n)[2];
      height = (*n)[3];
    } else {
      auto w = attr(svgRoot, "width"), h = attr(svgRoot, "height");
      auto wl = w ? svg::parseLength(*w) : std::nullopt, hl = h ? svg::parseLength(*h) : std::nullopt;
      width = bounded(svgRoot, wl.value_or(0), "the width");
      height = bounded(svgRoot, hl.value_or(0), "the height");
    }
    static const std::set<std::string> rootOnly = {"width", "height", "viewBox", "version", "x", "y", "preserveAspectRatio"};
    _width = width;
    _height = height;
    // The root's art is drawn in the design space, which starts at the viewBox's corner.
    Wrapper rootWrapper{passedOn(svgRoot, true, &rootOnly), rootShift};
    buildClip(svgRoot, root, {rootWrapper}, toRoot, 0);
  }

 private:
  // "<g> \"btnLogin\" (line 12)", or the id when the element has no label.
  static std::string describe(const xmlNode* e) {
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

  [[noreturn]] void fail(const xmlNode* e, const std::string& message) const {
    throw std::runtime_error(_source + ": " + (e ? describe(e) + ": " : "") + message);
  }

  // Nothing in a layout may reach outside it: no scripts, no outside files.
  void checkSafe(const xmlNode* e) const {
    for (; e; e = e->next) {
      if (e->type == XML_ENTITY_REF_NODE) fail(e->parent, "entity references are not allowed");
      if (e->type != XML_ELEMENT_NODE) continue;
      std::string tag = tagOf(e);
      if (kForbidden.count(tag)) fail(e, "<" + tag + "> is not allowed in a layout");
      for (const xmlAttr* a = e->properties; a; a = a->next) {
        xmlChar* raw = xmlNodeListGetString(e->doc, a->children, 1);
        std::string v = raw ? reinterpret_cast<const char*>(raw) : "";
        xmlFree(raw);
        std::string name = reinterpret_cast<const char*>(a->name);
        if (name == "href") {
          std::string t = svg::trim(v);
          if (!(t.rfind("#", 0) == 0 || (tag == "image" && t.rfind("data:", 0) == 0)))
            fail(e, "refers to \"" + t.substr(0, 80) + "\" outside the layout; only #id and embedded data: images are allowed");
        }
        checkUrls(e, v);
        if (name.rfind("on", 0) == 0 && name.size() > 2) fail(e, "event handler attributes are not allowed");
      }
      if (tag == "style") {
        xmlChar* raw = xmlNodeGetContent(e);
        std::string css = raw ? reinterpret_cast<const char*>(raw) : "";
        xmlFree(raw);
        if (css.find("@import") != std::string::npos) fail(e, "@import is not allowed");
        checkUrls(e, css);
      }
      checkSafe(e->children);
    }
  }

  // What the renderer would choke on (see SvgLimits); `parent` maps the parent's coordinates to the root's.
  void checkLimits(const xmlNode* e, const Matrix& parent) {
    for (; e; e = e->next) {
      if (e->type != XML_ELEMENT_NODE) continue;
      Matrix toRoot = parent;
      if (auto t = attr(e, "transform")) toRoot = saneTransform(e, *t, parent);
      for (const char* own : {"gradientTransform", "patternTransform"}) {
        if (auto t = attr(e, own)) saneTransform(e, *t, toRoot);
      }
      std::string tag = tagOf(e);
      std::optional<std::string> css = attr(e, "style");
      if (tag == "style") {
        xmlChar* raw = xmlNodeGetContent(e);
        css = raw ? reinterpret_cast<const char*>(raw) : "";
        xmlFree(raw);
      }
      if (css) {
        if (auto why = svg::checkCssNesting(*css)) fail(e, *why);
        if (auto why = svg::checkFontSizes(*css)) fail(e, *why);
      }
      if (auto size = attr(e, "font-size")) {
        if (auto why = svg::checkFontSizes("font-size:" + *size)) fail(e, *why);
      }
      if (auto octaves = attr(e, "numOctaves"); octaves && tag == "feTurbulence") {
        if (auto why = svg::checkOctaves(*octaves)) fail(e, *why);
      }
      for (const char* data : {"d", "points"}) {
        if (auto v = attr(e, data)) _pathNumbers += svg::pathNumbers(*v);
      }
      if (_pathNumbers > svg::kMaxPathNumbers)
        fail(e, "the layout's paths hold more than " + std::to_string(svg::kMaxPathNumbers) + " numbers");
      checkLimits(e->children, toRoot);
    }
  }

  Matrix saneTransform(const xmlNode* e, const std::string& text, const Matrix& parent) const {
    auto m = svg::parseTransform(text);
    if (!m) fail(e, "bad transform \"" + text.substr(0, 80) + "\"");
    Matrix toRoot = m->then(parent);
    if (auto why = svg::checkMatrix(toRoot)) fail(e, "the transform \"" + text.substr(0, 80) + "\" " + *why);
    return toRoot;
  }

  double bounded(const xmlNode* e, double v, const std::string& what) const {
    if (auto why = svg::checkLength(v)) fail(e, what + " reaches " + *why);
    return v;
  }

  void checkUrls(const xmlNode* e, const std::string& v) const {
    for (std::size_t at = v.find("url("); at != std::string::npos; at = v.find("url(", at + 4)) {
      std::size_t i = at + 4;
      while (i < v.size() && (v[i] == ' ' || v[i] == '\'' || v[i] == '"')) ++i;
      if (i >= v.size() || v[i] != '#') fail(e, "url() may only point inside the layout (#id)");
    }
  }

  void collectResources(xmlNode* e) {
    for (xmlNode* c = e->children; c; c = c->next) {
      if (!isSvg(c)) continue;
      if (kResources.count(tagOf(c))) {
        _defs += dump(_doc, c);
        if (tagOf(c) == "style" || _defs.find("<style") != std::string::npos) _defsHaveStyle = true;
      } else {
        collectResources(c);
      }
    }
  }

  static std::optional<int> frameNumber(const xmlNode* e, const Reader& r) {
    if (tagOf(e) != "g") return std::nullopt;
    auto l = labelOf(e);
    if (!l || l->rfind("frame", 0) != 0) return std::nullopt;
    std::string rest = l->substr(5);
    if (rest.empty() || rest[0] != ' ') return std::nullopt;  // "frameBorder" is an instance name
    rest = svg::trim(rest);
    if (rest.empty() || rest.size() > 6 || !std::all_of(rest.begin(), rest.end(), [](char ch) { return ch >= '0' && ch <= '9'; }) ||
        std::stoi(rest) < 1)
      r.fail(e, "a frame group's label must be \"frame N\" with N from 1");
    return std::stoi(rest);
  }

  static bool hasAnimationChild(const xmlNode* e) {
    for (const xmlNode* c = e->children; c; c = c->next) {
      if (isSvg(c) && kAnimations.count(tagOf(c))) return true;
    }
    return false;
  }

  // A named element (not a layer, not a frame) or an animated one: it becomes a node of its own.
  bool isNodeElement(const xmlNode* e) const {
    if (isLayer(e) || frameNumber(e, *this)) return false;
    return labelOf(e) || hasAnimationChild(e);
  }

  bool holdsNodes(const xmlNode* e) const {
    for (const xmlNode* c = e->children; c; c = c->next) {
      if (!isSvg(c) || kResources.count(tagOf(c))) continue;
      if (isNodeElement(c) || frameNumber(c, *this) || holdsNodes(c)) return true;
    }
    return false;
  }

  Matrix transformOf(const xmlNode* e) const {
    auto t = attr(e, "transform");
    if (!t) return {};
    auto m = svg::parseTransform(*t);
    if (!m) fail(e, "bad transform \"" + *t + "\"");
    return *m;
  }

  // Style of the element itself: style attribute over presentation attribute.
  static std::optional<std::string> ownProp(const xmlNode* e, const std::string& prop) {
    if (auto s = attr(e, "style")) {
      auto style = svg::parseStyle(*s);
      auto it = style.find(prop);
      if (it != style.end()) return it->second;
    }
    return attr(e, prop.c_str());
  }

  // An inherited property, looked up from the element to the root.
  static std::optional<std::string> inheritedProp(const xmlNode* e, const std::string& prop) {
    for (; e && e->type == XML_ELEMENT_NODE; e = e->parent) {
      if (auto v = ownProp(e, prop); v && *v != "inherit") return v;
    }
    return std::nullopt;
  }

  double opacityOf(const xmlNode* e) const {
    auto o = ownProp(e, "opacity");
    if (!o) return 1;
    auto n = svg::parseNumbers(*o);
    if (!n || n->size() != 1) fail(e, "bad opacity \"" + *o + "\"");
    return std::clamp((*n)[0], 0.0, 1.0);
  }

  static bool isHidden(const xmlNode* e) {
    auto d = ownProp(e, "display");
    auto v = ownProp(e, "visibility");
    return (d && svg::trim(*d) == "none") || (v && (svg::trim(*v) == "hidden" || svg::trim(*v) == "collapse"));
  }

  // The element's attributes as a <g> passes them on. Nodes carry their own opacity and
  // visibility; frames are shown by their clip, whatever the editor left hidden.
  std::string passedOn(const xmlNode* e, bool dropOwnLook, const std::set<std::string>* skip = nullptr) const {
    static const std::set<std::string> always = {"id", "transform", "style"};
    static const std::set<std::string> look = {"opacity", "display", "visibility"};
    std::string out;
    for (const xmlAttr* a = e->properties; a; a = a->next) {
      std::string name = reinterpret_cast<const char*>(a->name);
      if (a->ns && a->ns->href) {
        std::string href = reinterpret_cast<const char*>(a->ns->href);
        if (href == kInkscapeNs || href == kSodipodiNs) continue;
        if (a->ns->prefix) name = std::string(reinterpret_cast<const char*>(a->ns->prefix)) + ":" + name;
      }
      if (always.count(name) || name.rfind("data-", 0) == 0 || name.find(':') != std::string::npos) {
        if (name != "xml:space" && name != "xlink:href") continue;
      }
      if (dropOwnLook && look.count(name)) continue;
      if (skip && skip->count(name)) continue;
      xmlChar* raw = xmlNodeListGetString(e->doc, a->children, 1);
      out += " " + name + "=\"" + escapeXml(raw ? reinterpret_cast<const char*>(raw) : "") + "\"";
      xmlFree(raw);
    }
    if (auto s = attr(e, "style")) {
      auto style = svg::parseStyle(*s);
      if (dropOwnLook) {
        for (const auto& l : look) style.erase(l);
      }
      if (!style.empty()) out += " style=\"" + escapeXml(svg::formatStyle(style)) + "\"";
    }
    return out;
  }

  struct Ctx {
    Plan* clip;
    Matrix toClip;  // from the walked element's coordinates to the clip's own
    std::vector<Wrapper> wrappers;
    std::size_t localFrom;  // wrappers from here keep their transforms
    double alpha = 1;
    bool hidden = false;
    int frame = 0;
    std::vector<Animated>* animated;
    std::set<int>* frameNumbers;
  };

  std::shared_ptr<ArtworkSource> artwork(const std::vector<Wrapper>& wrappers, std::size_t localFrom,
                                         const std::string& body, const xmlNode* first) {
    // librsvg reads the piece when it is first shown or measured (see ArtworkSource).
    std::string svg = "<svg" + _nsDecls + " width=\"" + std::to_string(_width) + "\" height=\"" + std::to_string(_height) + "\">";
    // The shared definitions only where something may use them: librsvg reads each piece alone.
    bool refers = _defsHaveStyle || body.find("url(") != std::string::npos || body.find("href") != std::string::npos;
    for (const auto& w : wrappers) refers = refers || w.attrs.find("url(") != std::string::npos;
    if (!_defs.empty() && refers) svg += "<defs>" + _defs + "</defs>";
    for (std::size_t i = 0; i < wrappers.size(); ++i) {
      svg += "<g" + wrappers[i].attrs;
      if (i >= localFrom && !wrappers[i].transform.empty()) svg += " transform=\"" + escapeXml(wrappers[i].transform) + "\"";
      svg += ">";
    }
    svg += body;
    for (std::size_t i = 0; i < wrappers.size(); ++i) svg += "</g>";
    svg += "</svg>";
    std::string where = _source + ": " + describe(first);
    auto art = std::make_shared<ArtworkSource>(std::move(svg), where, _width, _height);
    _artwork.push_back(art);
    return art;
  }

  void addArt(const std::vector<xmlNode*>& run, Ctx& ctx) {
    std::string body;
    for (xmlNode* e : run) body += dump(_doc, e);
    Plan p;
    p.kind = Plan::Kind::Art;
    p.frame = ctx.frame;
    p.art = artwork(ctx.wrappers, ctx.localFrom, body, run.front());
    ctx.clip->children.push_back(std::move(p));
  }

  void walk(xmlNode* parent, Ctx& ctx, bool parentIsNode) {
    std::vector<xmlNode*> run;
    auto flush = [&] {
      if (!run.empty()) addArt(run, ctx);
      run.clear();
    };
    for (xmlNode* e = parent->children; e; e = e->next) {
      if (e->type != XML_ELEMENT_NODE || !isSvg(e)) continue;  // text, comments, editor data
      std::string tag = tagOf(e);
      if (kResources.count(tag) || kIgnored.count(tag)) continue;
      if (kAnimations.count(tag)) {
        if (parentIsNode) continue;  // read with the element it animates
        fail(e, "an animation must belong to a named or drawn element, not to a layer or frame group");
      }
      if (!kDrawing.count(tag)) fail(e, "unsupported element <" + tag + ">");
      if (auto n = frameNumber(e, *this)) {
        flush();
        enterFrame(e, ctx, *n);
      } else if (isNodeElement(e)) {
        flush();
        addNode(e, ctx);
      } else if (holdsNodes(e)) {
        if (tag != "g") fail(e, "named or animated elements inside <" + tag + "> are not supported");
        flush();
        enterGroup(e, ctx);
      } else {
        if (const xmlNode* a = findAnimation(e)) fail(a, "an animation must belong to a named or drawn element, not to a layer or frame group");
        run.push_back(e);
      }
    }
    flush();
  }

  static const xmlNode* findAnimation(const xmlNode* e) {
    for (const xmlNode* c = e->children; c; c = c->next) {
      if (!isSvg(c)) continue;
      if (kAnimations.count(tagOf(c))) return c;
      if (const xmlNode* a = findAnimation(c)) return a;
    }
    return nullptr;
  }

  // An unnamed group (or layer) that holds named elements: its children belong to the clip.
  void enterGroup(xmlNode* e, const Ctx& ctx) {
    Ctx sub = ctx;
    Matrix own = transformOf(e);
    sub.toClip = own.then(ctx.toClip);
    sub.wrappers.push_back({passedOn(e, false), attr(e, "transform").value_or("")});
    sub.alpha *= opacityOf(e);
    sub.hidden = sub.hidden || isHidden(e);
    walk(e, sub, false);
  }

  void enterFrame(xmlNode* e, const Ctx& ctx, int n) {
    if (ctx.frame != 0) fail(e, "a frame inside frame " + std::to_string(ctx.frame));
    if (!ctx.frameNumbers->insert(n).second) fail(e, "frame " + std::to_string(n) + " appears twice");
    Ctx sub = ctx;
    sub.toClip = transformOf(e).then(ctx.toClip);
    sub.wrappers.push_back({passedOn(e, true), attr(e, "transform").value_or("")});
    sub.alpha *= opacityOf(e);
    sub.frame = n;
    walk(e, sub, false);
  }

  void addNode(xmlNode* e, Ctx& ctx) {
    std::string tag = tagOf(e);
    Matrix own = transformOf(e);
    auto at = svg::decompose(own.then(ctx.toClip));
    if (!at) fail(e, "the transform skews; a named element can only be moved, turned and scaled");
    Plan p;
    p.name = labelOf(e).value_or("");
    p.at = *at;
    p.alpha = opacityOf(e) * ctx.alpha;
    p.visible = !isHidden(e) && !ctx.hidden;
    p.frame = ctx.frame;

    // What the node draws is drawn in its own coordinates, with the look its ancestors pass on.
    std::vector<Wrapper> inside = ctx.wrappers;
    if (p.name.rfind("txt", 0) == 0) {
      readTextField(e, p);
    } else if (tag == "g") {
      inside.push_back({passedOn(e, true), ""});
      buildClip(e, p, inside, {}, inside.size());
    } else {
      if (holdsNodes(e)) fail(e, "named or animated elements inside <" + tag + "> are not supported");
      xmlNode* copy = xmlDocCopyNode(e, _doc, 1);
      for (const char* a : {"transform", "opacity", "display", "visibility", "style"}) xmlUnsetProp(copy, BAD_CAST a);
      if (auto s = attr(e, "style")) {
        auto style = svg::parseStyle(*s);
        for (const char* a : {"opacity", "display", "visibility"}) style.erase(a);
        if (!style.empty()) xmlSetProp(copy, BAD_CAST "style", BAD_CAST svg::formatStyle(style).c_str());
      }
      for (xmlNode* c = copy->children; c;) {
        xmlNode* next = c->next;
        if (isSvg(c) && kAnimations.count(tagOf(c))) {
          xmlUnlinkNode(c);
          xmlFreeNode(c);
        }
        c = next;
      }
      std::string body = dump(_doc, copy);
      xmlFreeNode(copy);
      Plan art;
      art.kind = Plan::Kind::Art;
      art.art = artwork(inside, inside.size(), body, e);
      p.children.push_back(std::move(art));
    }

    std::vector<Animation> animations;
    for (xmlNode* c = e->children; c; c = c->next) {
      if (isSvg(c) && kAnimations.count(tagOf(c))) animations.push_back(readAnimation(c));
    }
    ctx.clip->children.push_back(std::move(p));
    if (!animations.empty()) {
      ctx.animated->push_back({ctx.clip->children.size() - 1, ctx.toClip, own, ctx.alpha, std::move(animations)});
    }
  }

  // localFrom: the first of the wrappers whose transform still applies inside the clip.
  void buildClip(xmlNode* e, Plan& clip, std::vector<Wrapper> wrappers, Matrix toClip, std::size_t localFrom) {
    clip.kind = Plan::Kind::Clip;
    std::vector<Animated> animated;
    std::set<int> frameNumbers;
    Ctx ctx{&clip, toClip, std::move(wrappers), localFrom, 1, false, 0, &animated, &frameNumbers};
    walk(e, ctx, true);

    int frames = frameNumbers.empty() ? 0 : *frameNumbers.rbegin();
    for (int n = 1; n <= frames; ++n) {
      if (!frameNumbers.count(n)) fail(e, "frame " + std::to_string(n) + " is missing; frames are numbered 1 to " + std::to_string(frames));
    }
    if (frames > 0) {
      // Children on every frame stay plain children when they all lie above the frames;
      // otherwise each frame lists them too, so the drawing order stays the document's.
      std::size_t lastFramed = 0;
      bool anyFramed = false;
      for (std::size_t i = 0; i < clip.children.size(); ++i) {
        if (clip.children[i].frame) lastFramed = i, anyFramed = true;
      }
      bool alwaysOnTop = anyFramed;
      for (std::size_t i = 0; i < lastFramed; ++i) {
        if (!clip.children[i].frame) alwaysOnTop = false;
      }
      clip.frames.assign(static_cast<std::size_t>(frames), {});
      for (std::size_t i = 0; i < clip.children.size(); ++i) {
        int f = clip.children[i].frame;
        if (f) clip.frames[static_cast<std::size_t>(f - 1)].push_back(i);
        else if (alwaysOnTop) clip.always.push_back(i);
        else for (auto& list : clip.frames) list.push_back(i);
      }
    }
    if (!animated.empty()) sampleTracks(e, clip, animated, frames);
  }

  Animation readAnimation(xmlNode* e) const {
    std::string tag = tagOf(e);
    Animation a{e, Animation::Kind::Translate, {}, {}, false, false, 0, 1};
    std::size_t arityMin = 1, arityMax = 2;
    if (tag == "animateTransform") {
      if (attr(e, "attributeName").value_or("") != "transform") fail(e, "animateTransform must animate \"transform\"");
      std::string type = attr(e, "type").value_or("translate");
      if (type == "translate") a.kind = Animation::Kind::Translate;
      else if (type == "scale") a.kind = Animation::Kind::Scale;
      else if (type == "rotate") a.kind = Animation::Kind::Rotate, arityMax = 3;
      else fail(e, "unsupported animateTransform type \"" + type + "\" (translate, rotate or scale)");
    } else if (tag == "animate") {
      auto name = attr(e, "attributeName").value_or("");
      if (name != "opacity") fail(e, "only opacity can be animated with <animate>, not \"" + name + "\"");
      a.kind = Animation::Kind::Opacity;
      arityMax = 1;
    } else {
      fail(e, "unsupported animation <" + tag + ">; use animateTransform or animate on opacity");
    }
    for (const char* unsupported : {"by", "repeatDur", "end", "min", "max", "path", "keySplines"}) {
      if (attr(e, unsupported)) fail(e, std::string("the \"") + unsupported + "\" attribute is not supported");
    }
    if (auto begin = attr(e, "begin")) {
      auto b = svg::parseClock(*begin);
      if (!b || *b != 0) fail(e, "only animations that begin at 0 are supported");
    }
    auto durText = attr(e, "dur");
    auto dur = durText ? svg::parseClock(*durText) : std::nullopt;
    if (!dur || *dur <= 0) fail(e, "an animation needs a duration (dur) above 0");
    a.dur = *dur;
    if (auto rc = attr(e, "repeatCount")) {
      if (svg::trim(*rc) == "indefinite") {
        a.repeat = 0;
      } else {
        auto n = svg::parseNumbers(*rc);
        if (!n || n->size() != 1 || (*n)[0] <= 0) fail(e, "bad repeatCount \"" + *rc + "\"");
        a.repeat = (*n)[0];
      }
    }
    std::string calc = attr(e, "calcMode").value_or("linear");
    if (calc == "discrete") a.discrete = true;
    else if (calc != "linear") fail(e, "unsupported calcMode \"" + calc + "\" (linear or discrete)");
    a.additive = attr(e, "additive").value_or("replace") == "sum";

    std::vector<std::string> texts;
    if (auto values = attr(e, "values")) {
      texts = svg::splitList(*values);
    } else {
      auto from = attr(e, "from"), to = attr(e, "to");
      if (!to) fail(e, "an animation needs values, or from and to");
      if (from) texts.push_back(*from);
      texts.push_back(*to);
      if (!from) fail(e, "an animation without values needs from");
    }
    if (texts.empty()) fail(e, "an animation needs at least one value");
    for (const auto& t : texts) {
      auto n = svg::parseNumbers(t);
      if (!n || n->size() < arityMin || n->size() > arityMax || (a.kind == Animation::Kind::Rotate && n->size() == 2))
        fail(e, "bad value \"" + t + "\"");
      a.values.push_back(*n);
    }
    std::size_t count = a.values.size();
    if (auto kt = attr(e, "keyTimes")) {
      for (const auto& t : svg::splitList(*kt)) {
        auto n = svg::parseNumbers(t);
        if (!n || n->size() != 1) fail(e, "bad keyTimes \"" + *kt + "\"");
        a.keyTimes.push_back((*n)[0]);
      }
      bool ok = a.keyTimes.size() == count && a.keyTimes.front() == 0 && (a.discrete || count == 1 || a.keyTimes.back() == 1);
      for (std::size_t i = 0; ok && i < count; ++i) {
        ok = a.keyTimes[i] >= 0 && a.keyTimes[i] <= 1 && (i == 0 || a.keyTimes[i] >= a.keyTimes[i - 1]);
      }
      if (!ok) fail(e, "keyTimes must match the values, rise from 0 and end at 1");
    } else {
      for (std::size_t i = 0; i < count; ++i) {
        a.keyTimes.push_back(count == 1 ? 0 : a.discrete ? double(i) / double(count) : double(i) / double(count - 1));
      }
    }
    return a;
  }

  static std::vector<double> valueAt(const Animation& a, double u) {
    std::size_t n = a.values.size();
    if (n == 1) return a.values[0];
    // The last key at or before u, found by halving: an animation may have thousands of values.
    auto after = std::upper_bound(a.keyTimes.begin(), a.keyTimes.end(), u);
    std::size_t j = after == a.keyTimes.begin() ? 0 : static_cast<std::size_t>(after - a.keyTimes.begin()) - 1;
    if (a.discrete) return a.values[j];
    j = std::min(j, n - 2);
    double t0 = a.keyTimes[j], t1 = a.keyTimes[j + 1];
    double f = t1 > t0 ? std::clamp((u - t0) / (t1 - t0), 0.0, 1.0) : 1;
    std::vector<double> out = a.values[j];
    const auto& next = a.values[j + 1];
    out.resize(std::max(out.size(), next.size()), 0);
    for (std::size_t k = 0; k < out.size(); ++k) out[k] += ((k < next.size() ? next[k] : 0) - out[k]) * f;
    return out;
  }

  static Matrix matrixOf(Animation::Kind kind, const std::vector<double>& v) {
    switch (kind) {
      case Animation::Kind::Translate: return Matrix::translate(v[0], v.size() > 1 ? v[1] : 0);
      case Animation::Kind::Scale: return Matrix::scale(v[0], v.size() > 1 ? v[1] : v[0]);
      case Animation::Kind::Rotate: {
        double cx = v.size() > 2 ? v[1] : 0, cy = v.size() > 2 ? v[2] : 0;
        return Matrix::translate(-cx, -cy).then(Matrix::rotate(v[0])).then(Matrix::translate(cx, cy));
      }
      case Animation::Kind::Opacity: break;
    }
    return {};
  }

  // Timeline animations sampled at the stage frame rate. A clip whose animation repeats
  // indefinitely loops over one run of the longest; otherwise its first and last frames show the
  // first and last values.
  void sampleTracks(const xmlNode* e, Plan& clip, const std::vector<Animated>& animated, int frameGroups) {
    double longest = 0;
    const xmlNode* longestAt = e;
    for (const auto& n : animated) {
      for (const auto& a : n.animations) {
        if (a.active() > longest) longest = a.active(), longestAt = a.element;
        if (a.repeat == 0) clip.loops = true;
      }
    }
    // Checked before rounding: a run of 10^300 s has no frame count.
    if (!(longest * Layout::kFrameRate <= Layout::kMaxFrames))
      fail(longestAt, "the animation runs longer than " + std::to_string(Layout::kMaxFrames) + " frames");
    int total = std::max({1, frameGroups, static_cast<int>(std::lround(longest * Layout::kFrameRate))});
    for (const auto& n : animated) {
      _animationSamples += static_cast<std::size_t>(total) * n.animations.size();
      if (_animationSamples > kMaxAnimationSamples)
        fail(n.animations.front().element->parent, "the layout's animations need more than " + std::to_string(kMaxAnimationSamples) + " samples");
    }
    for (const auto& n : animated) {
      Plan::Track track{n.child, {}};
      for (int f = 1; f <= total; ++f) {
        double t = clip.loops ? (f - 1) / Layout::kFrameRate : total > 1 ? (f - 1) * longest / (total - 1) : 0;
        Matrix m = n.base;
        bool moved = false;
        std::optional<double> alpha;
        for (const auto& a : n.animations) {
          // A finite animation holds its last value once it has run.
          double tau = (a.repeat != 0 && t >= a.active()) ? a.dur : std::fmod(t, a.dur);
          auto v = valueAt(a, tau / a.dur);
          if (a.kind == Animation::Kind::Opacity) {
            alpha = std::clamp(v[0], 0.0, 1.0) * n.alphaFactor;
            continue;
          }
          Matrix step = matrixOf(a.kind, v);
          m = a.additive ? step.then(m) : step;
          moved = true;
        }
        FrameProps fp;
        if (moved) {
          if (auto why = svg::checkMatrix(m.then(n.toClip)))
            fail(n.animations.front().element, "the animation at frame " + std::to_string(f) + " " + *why);
          auto at = svg::decompose(m.then(n.toClip));
          if (!at) fail(n.animations.front().element, "the animation skews the element at frame " + std::to_string(f));
          fp.x = at->x;
          fp.y = at->y;
          fp.scaleX = at->scaleX;
          fp.scaleY = at->scaleY;
          fp.rotation = at->rotation;
        }
        fp.alpha = alpha;
        track.perFrame.push_back(fp);
      }
      clip.tracks.push_back(std::move(track));
    }
  }

  // Text content with SVG's white space rules; Inkscape's line tspans become lines.
  static std::string textContent(const xmlNode* e) {
    std::string out;
    bool first = true;
    for (const xmlNode* c = e->children; c; c = c->next) {
      if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
        out += reinterpret_cast<const char*>(c->content);
      } else if (isSvg(c) && tagOf(c) == "tspan") {
        auto role = attr(c, "role", kSodipodiNs);
        if (role && *role == "line" && !first) out += '\n';
        out += textContent(c);
        first = false;
      }
    }
    return out;
  }

  static std::string collapse(const std::string& s) {
    std::string out;
    bool space = false;
    for (char ch : s) {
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

  static xmlNode* firstTspan(const xmlNode* e) {
    for (xmlNode* c = e->children; c; c = c->next) {
      if (isSvg(c) && tagOf(c) == "tspan") return c;
    }
    return nullptr;
  }

  TextFormat textFormat(const xmlNode* text) const {
    const xmlNode* from = firstTspan(text) ? firstTspan(text) : text;
    auto prop = [&](const char* name) { return inheritedProp(from, name); };
    TextFormat f;
    if (auto family = prop("font-family")) {
      static const std::set<std::string> generic = {"serif", "sans-serif", "cursive", "fantasy", "monospace", "system-ui"};
      std::string list;
      std::size_t start = 0;
      while (start <= family->size()) {
        std::size_t comma = family->find(',', start);
        std::string one = svg::trim(family->substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (one.size() >= 2 && (one.front() == '\'' || one.front() == '"') && one.back() == one.front()) one = one.substr(1, one.size() - 2);
        if (!one.empty() && !generic.count(one)) list += (list.empty() ? "" : ",") + one;
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      if (!list.empty()) f.font = list;
    }
    f.size = 16;
    if (auto size = prop("font-size")) {
      auto v = svg::parseLength(*size);
      if (!v || *v <= 0) fail(text, "unsupported font-size \"" + *size + "\" (px, pt or a plain number)");
      f.size = *v;
    }
    if (auto w = prop("font-weight")) {
      auto weight = svg::parseFontWeight(*w);
      if (!weight) fail(text, "unsupported font-weight \"" + w->substr(0, 40) + "\" (normal, bold, bolder, lighter or 1 to 1000)");
      f.bold = *weight >= 600;
    }
    std::string fill = prop("fill").value_or("#000000");
    auto color = svg::parseColor(fill);
    if (!color) fail(text, "a text field needs a plain fill colour, not \"" + fill + "\"");
    f.color = *color;
    std::string anchor = svg::trim(prop("text-anchor").value_or("start"));
    if (anchor == "middle") f.align = TextAlign::Center;
    else if (anchor == "end") f.align = TextAlign::Right;
    else if (anchor != "start") fail(text, "unsupported text-anchor \"" + anchor + "\"");
    return f;
  }

  Point textAnchor(const xmlNode* text) const {
    auto coord = [&](const char* name) -> double {
      const xmlNode* t = firstTspan(text);
      auto v = attr(text, name);
      if (!v && t) v = attr(t, name);
      if (!v) return 0;
      auto n = svg::parseNumbers(*v);
      if (!n || n->empty()) fail(text, std::string("bad ") + name + " \"" + *v + "\"");
      return bounded(text, (*n)[0], name);
    };
    return {coord("x"), coord("y")};
  }

  double length(const xmlNode* e, const char* name, bool required) const {
    auto v = attr(e, name);
    if (!v) {
      if (required) fail(e, std::string("needs ") + name);
      return 0;
    }
    auto n = svg::parseLength(*v);
    if (!n) fail(e, std::string("bad ") + name + " \"" + *v + "\"");
    return bounded(e, *n, name);
  }

  std::optional<std::uint32_t> paint(const xmlNode* e, const char* prop, const char* fallback) const {
    std::string v = svg::trim(inheritedProp(e, prop).value_or(fallback));
    if (v == "none" || v == "transparent") return std::nullopt;
    auto c = svg::parseColor(v);
    if (!c) fail(e, std::string("a text field's box needs a plain ") + prop + " colour, not \"" + v + "\"");
    double opacity = 1;
    for (const char* o : {"opacity", prop == std::string("fill") ? "fill-opacity" : "stroke-opacity"}) {
      if (auto ov = ownProp(e, o)) {
        auto n = svg::parseNumbers(*ov);
        if (n && n->size() == 1) opacity *= (*n)[0];
      }
    }
    if (opacity <= 0) return std::nullopt;
    return c;
  }

  void readTextField(xmlNode* e, Plan& p) {
    p.kind = Plan::Kind::Text;
    std::string tag = tagOf(e);
    auto& t = p.text;
    if (tag == "text") {
      if (attr(e, "data-input").value_or("") == "true") fail(e, "an input field is a group of a <rect> (its box) and a <text>");
      t.format = textFormat(e);
      t.text = collapse(textContent(e));
      t.anchor = textAnchor(e);
      return;
    }
    if (tag != "g") fail(e, "a txt field must be a <text>, or a group of a <rect> and a <text>");
    xmlNode* rect = nullptr;
    xmlNode* text = nullptr;
    for (xmlNode* c = e->children; c; c = c->next) {
      if (!isSvg(c) || kIgnored.count(tagOf(c))) continue;
      std::string ct = tagOf(c);
      if (ct == "rect" && !rect) rect = c;
      else if (ct == "text" && !text) text = c;
      else if (!kAnimations.count(ct)) fail(c, "a text field group holds one <rect> and one <text>, nothing else");
    }
    if (!rect || !text) fail(e, "a text field group needs one <rect> (its box) and one <text> (its format)");
    for (xmlNode* c : {rect, text}) {
      if (attr(c, "transform")) fail(c, "the box and text of a field are placed by the group's transform, not their own");
    }
    t.type = attr(e, "data-input").value_or("") == "true" ? TextField::Type::Input : TextField::Type::Static;
    t.fixedBox = true;
    t.box = {length(rect, "x", false), length(rect, "y", false), length(rect, "width", true), length(rect, "height", true)};
    if (t.box.width <= 0 || t.box.height <= 0) fail(rect, "a field's box needs a width and a height above 0");
    t.format = textFormat(text);
    t.text = collapse(textContent(text));
    Point anchor = textAnchor(text);
    double pad = t.format.align == TextAlign::Left ? anchor.x - t.box.x : t.format.align == TextAlign::Right ? t.box.right() - anchor.x : 2;
    t.padding = std::clamp(pad, 0.0, t.box.width / 2);
    t.background = paint(rect, "fill", "#000000");
    t.border = paint(rect, "stroke", "none");
    if (attr(rect, "rx")) t.radius = length(rect, "rx", false);
  }

  xmlDoc* _doc;
  std::string _source;
  std::string _nsDecls;
  std::string _defs;
  bool _defsHaveStyle = false;
  double _width = 0, _height = 0;
  std::size_t _pathNumbers = 0;
  std::size_t _animationSamples = 0;

 public:
  std::vector<std::shared_ptr<ArtworkSource>> _artwork;
};

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

NodePtr build(const Plan& p) {
  NodePtr node;
  switch (p.kind) {
    case Plan::Kind::Art: node = std::make_shared<Artwork>(p.art); break;
    case Plan::Kind::Text: {
      auto f = std::make_shared<TextField>(p.text.type);
      f->setTextFormat(p.text.format);
      if (p.text.fixedBox) f->setBox(p.text.box);
      else f->setAnchor(p.text.anchor);
      f->setPadding(p.text.padding);
      if (p.text.background || p.text.border) f->setBackground(p.text.background, p.text.border, p.text.radius);
      f->setText(p.text.text);
      node = f;
      break;
    }
    case Plan::Kind::Clip: {
      auto clip = std::make_shared<Clip>();
      std::vector<NodePtr> kids;
      kids.reserve(p.children.size());
      for (const auto& c : p.children) kids.push_back(build(c));
      if (p.frames.empty()) {
        for (auto& k : kids) clip->addChild(k);
      } else {
        std::vector<std::vector<NodePtr>> frames;
        for (const auto& list : p.frames) {
          frames.emplace_back();
          for (auto i : list) frames.back().push_back(kids[i]);
        }
        clip->setFrameChildren(std::move(frames));
        for (auto i : p.always) clip->addChild(kids[i]);
      }
      for (const auto& t : p.tracks) clip->addTrack(kids[t.child], t.perFrame);
      if (!p.tracks.empty()) {
        clip->setLoops(p.loops);
        clip->gotoAndPlay(1);
      }
      node = clip;
      break;
    }
  }
  node->name = p.name;
  node->setPosition(p.at.x, p.at.y);
  node->setScale(p.at.scaleX, p.at.scaleY);
  node->setRotation(p.at.rotation);
  node->setAlpha(p.alpha);
  node->setVisible(p.visible);
  return node;
}

}  // namespace

std::shared_ptr<const Layout> Layout::parse(std::span<const std::uint8_t> bytes, const std::string& source) {
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) throw std::runtime_error(source + ": out of memory");
  // No network, no DTD loading, no entity substitution: nothing outside the bytes is read.
  int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_BIG_LINES | XML_PARSE_NOCDATA;
  std::unique_ptr<xmlDoc, DocFree> doc(xmlCtxtReadMemory(ctxt, reinterpret_cast<const char*>(bytes.data()),
                                                         static_cast<int>(bytes.size()), source.c_str(), nullptr, options));
  if (!doc || !ctxt->wellFormed) {
    const xmlError* err = xmlCtxtGetLastError(ctxt);
    std::string message = err && err->message ? svg::trim(err->message) : "not well-formed XML";
    int line = err ? err->line : 0;
    xmlFreeParserCtxt(ctxt);
    throw std::runtime_error(source + ": line " + std::to_string(line) + ": malformed SVG: " + message);
  }
  xmlFreeParserCtxt(ctxt);
  if (doc->intSubset && (doc->intSubset->entities || doc->intSubset->pentities))
    throw std::runtime_error(source + ": entity declarations are not allowed in a layout");

  std::shared_ptr<Layout> layout(new Layout());
  layout->_source = source;
  layout->_root = std::make_unique<Plan>();
  Reader reader(doc.get(), source);
  reader.read(*layout->_root, layout->_width, layout->_height);
  layout->_artwork = std::move(reader._artwork);
  return layout;
}

std::shared_ptr<const Layout> Layout::parse(const std::string& text, const std::string& source) {
  return parse(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), source);
}

std::shared_ptr<const Layout> Layout::load(const std::string& name) {
  static std::map<std::string, std::shared_ptr<const Layout>> parsed;
  auto it = parsed.find(name);
  if (it != parsed.end()) return it->second;
  std::string asset = "layouts/" + name + ".svg";
  auto bytes = assets::find(asset);
  if (!bytes) throw std::runtime_error(asset + ": no such layout");
  auto layout = parse(*bytes, asset);
  parsed.emplace(name, layout);
  return layout;
}

void Layout::loadArtwork() const {
  for (const auto& a : _artwork) a->load();
}

ClipPtr Layout::instantiate() const { return std::static_pointer_cast<Clip>(build(*_root)); }

}  // namespace rt
