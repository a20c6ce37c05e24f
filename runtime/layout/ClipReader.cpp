/*
 * Translates an SVG tree into a tree of Layout::Plan entries. read() settles the design space and
 * creates the writer, then buildClip() starts a walk over the root. walk() sorts children into
 * frames, nodes, groups holding nodes, and runs of plain drawing; a named group leads back into
 * buildClip() as a clip of its own. Ctx carries down what is inherited, while its pointers collect
 * children, animations and frame numbers for the current clip. The code after each _errors.fail()
 * relies on that call not returning.
 */
#include "runtime/layout/ClipReader.hpp"

#include <algorithm>

#include "runtime/layout/SvgValues.hpp"
#include "runtime/layout/TextFieldReader.hpp"

namespace rt {

namespace {

using svg::attr;
using svg::labelOf;
using svg::Role;
using svg::roleOf;
using svg::tagOf;

bool hasAnimationChild(const xmlNode* e) {
  for (const xmlNode* c = e->children; c; c = c->next) {
    if (svg::isAnimation(c)) return true;
  }
  return false;
}

// Searches the whole subtree, depth first, where hasAnimationChild() looks at direct children
// only.
const xmlNode* findAnimation(const xmlNode* e) {
  for (const xmlNode* c = e->children; c; c = c->next) {
    if (!svg::isSvg(c)) continue;
    if (svg::isAnimation(c)) return c;
    if (const xmlNode* a = findAnimation(c)) return a;
  }
  return nullptr;
}

}  // namespace

void ClipReader::read(Layout::Plan& root, double& width, double& height) {
  xmlNode* svgRoot = xmlDocGetRootElement(_doc);
  Matrix toRoot;
  std::string rootShift;
  width = height = 0;
  // A viewBox takes precedence over width and height. With "10 20 300 200" the design space is 300
  // by 200, and the point (10, 20) moves to (0, 0).
  if (auto vb = attr(svgRoot, "viewBox")) {
    auto n = svg::parseNumbers(*vb);
    if (!n || n->size() != 4 || (*n)[2] <= 0 || (*n)[3] <= 0) _errors.fail(svgRoot, "bad viewBox \"" + *vb + "\"");
    for (double v : *n) _errors.bounded(svgRoot, v, "the viewBox");
    toRoot = Matrix::translate(-(*n)[0], -(*n)[1]);
    // The same shift as toRoot, in text form: the matrix places nodes and the text places the
    // root's art. The two must agree, or nodes and art would drift apart.
    if ((*n)[0] != 0 || (*n)[1] != 0) rootShift = "translate(" + std::to_string(-(*n)[0]) + "," + std::to_string(-(*n)[1]) + ")";
    width = (*n)[2];
    height = (*n)[3];
  } else {
    auto w = attr(svgRoot, "width"), h = attr(svgRoot, "height");
    // A length that is missing or cannot be parsed counts as 0.
    auto wl = w ? svg::parseLength(*w) : std::nullopt, hl = h ? svg::parseLength(*h) : std::nullopt;
    width = _errors.bounded(svgRoot, wl.value_or(0), "the width");
    height = _errors.bounded(svgRoot, hl.value_or(0), "the height");
  }
  // Must exist before buildClip(), since the walk writes its art through it.
  _writer.emplace(_doc, svgRoot, width, height, _errors);
  static const std::set<std::string> rootOnly = {"width", "height", "viewBox", "version", "x", "y", "preserveAspectRatio"};
  // The root's art is drawn in the design space, which starts at the viewBox's corner.
  Wrapper rootWrapper{ArtworkWriter::passedOn(svgRoot, true, &rootOnly), rootShift};
  // localFrom 0 keeps the root wrapper's shift in the art drawn directly under the root.
  buildClip(svgRoot, root, {rootWrapper}, toRoot, 0);
}

std::optional<int> ClipReader::frameNumber(const xmlNode* e) const {
  if (tagOf(e) != "g") return std::nullopt;
  auto l = labelOf(e);
  if (!l || l->rfind("frame", 0) != 0) return std::nullopt;
  std::string rest = l->substr(5);
  if (rest.empty() || rest[0] != ' ') return std::nullopt;  // "frameBorder" is an instance name
  rest = svg::trim(rest);
  // The tests run left to right, so std::stoi sees digits only, and at most six of them, which fit
  // an int. "frame 12" gives 12, while "frame 0" and "frame 1a" are errors.
  if (rest.empty() || rest.size() > 6 || !std::all_of(rest.begin(), rest.end(), [](char ch) { return ch >= '0' && ch <= '9'; }) ||
      std::stoi(rest) < 1)
    _errors.fail(e, "a frame group's label must be \"frame N\" with N from 1");
  return std::stoi(rest);
}

// A named element (not a layer, not a frame) or an animated one: it becomes a node of its own.
bool ClipReader::isNodeElement(const xmlNode* e) const {
  // A layer's label does not make it a node; its children are placed in the enclosing clip
  // instead.
  if (svg::isLayer(e) || frameNumber(e)) return false;
  return labelOf(e) || hasAnimationChild(e);
}

// Looks at descendants at any depth but not at the element itself. Resources are passed over, as
// walk() does, so a label inside a definition does not count.
bool ClipReader::holdsNodes(const xmlNode* e) const {
  for (const xmlNode* c = e->children; c; c = c->next) {
    if (!svg::isSvg(c) || roleOf(tagOf(c)) == Role::Resource) continue;
    if (isNodeElement(c) || frameNumber(c) || holdsNodes(c)) return true;
  }
  return false;
}

// Joins neighbouring plain drawings into one art piece and closes the run before anything else is
// added, which keeps the drawing order. Two plain shapes, a named group and another shape give
// three children: art, node, art.
void ClipReader::walk(xmlNode* parent, Ctx& ctx, bool parentIsNode) {
  std::vector<xmlNode*> run;
  auto flush = [&] {
    if (!run.empty()) {
      Layout::Plan p;
      p.kind = Layout::Plan::Kind::Art;
      p.frame = ctx.frame;
      p.art = _writer->run(run, ctx.wrappers, ctx.localFrom);
      ctx.clip->children.push_back(std::move(p));
    }
    run.clear();
  };
  for (xmlNode* e = parent->children; e; e = e->next) {
    if (e->type != XML_ELEMENT_NODE || !svg::isSvg(e)) continue;  // text, comments, editor data
    std::string tag = tagOf(e);
    Role role = roleOf(tag);
    if (role == Role::Resource || role == Role::Ignored) continue;
    if (role == Role::Animation) {
      if (parentIsNode) continue;  // read with the element it animates
      _errors.fail(e, "an animation must belong to a named or drawn element, not to a layer or frame group");
    }
    if (role != Role::Drawing) _errors.fail(e, "unsupported element <" + tag + ">");
    if (auto n = frameNumber(e)) {
      flush();
      enterFrame(e, ctx, *n);
    } else if (isNodeElement(e)) {
      flush();
      addNode(e, ctx);
    } else if (holdsNodes(e)) {
      if (tag != "g") _errors.fail(e, "named or animated elements inside <" + tag + "> are not supported");
      flush();
      enterGroup(e, ctx);
    } else {
      // Catches, for example, an unlabelled animation directly inside a layer: isNodeElement()
      // turns layers down, and holdsNodes() does not count the animation itself.
      if (const xmlNode* a = findAnimation(e))
        _errors.fail(a, "an animation must belong to a named or drawn element, not to a layer or frame group");
      run.push_back(e);
    }
  }
  // Drawings after the last node or group are still waiting in the run.
  flush();
}

// An unnamed group (or layer) that holds named elements: its children belong to the clip.
void ClipReader::enterGroup(xmlNode* e, const Ctx& ctx) {
  // A copy, so the changes end with this group, while its pointers still lead to the same clip,
  // animation list and frame numbers.
  Ctx sub = ctx;
  // The group's own transform applies first, then those around it.
  sub.toClip = _errors.transformOf(e).then(ctx.toClip);
  sub.wrappers.push_back({ArtworkWriter::passedOn(e, false), attr(e, "transform").value_or("")});
  sub.alpha *= _errors.opacityOf(e);
  sub.hidden = sub.hidden || svg::isHidden(e);
  walk(e, sub, false);
}

void ClipReader::enterFrame(xmlNode* e, const Ctx& ctx, int n) {
  // Only frames within one clip clash. A named group inside a frame starts a new context at frame
  // 0, so it can have frames of its own.
  if (ctx.frame != 0) _errors.fail(e, "a frame inside frame " + std::to_string(ctx.frame));
  if (!ctx.frameNumbers->insert(n).second) _errors.fail(e, "frame " + std::to_string(n) + " appears twice");
  Ctx sub = ctx;
  sub.toClip = _errors.transformOf(e).then(ctx.toClip);
  sub.wrappers.push_back({ArtworkWriter::passedOn(e, true), attr(e, "transform").value_or("")});
  sub.alpha *= _errors.opacityOf(e);
  // Children added below carry this number, and buildClip() sorts them into frame lists by it. The
  // hidden flag stays as inherited, so hiding the frame group itself does not hide its nodes.
  sub.frame = n;
  walk(e, sub, false);
}

void ClipReader::addNode(xmlNode* e, Ctx& ctx) {
  std::string tag = tagOf(e);
  Matrix own = _errors.transformOf(e);
  // Placement relative to the clip: an element moved by 10 inside a group moved by 5 lands at 15.
  auto at = svg::decompose(own.then(ctx.toClip));
  if (!at) _errors.fail(e, "the transform skews; a named element can only be moved, turned and scaled");
  Layout::Plan p;
  p.name = labelOf(e).value_or("");
  p.at = *at;
  p.alpha = _errors.opacityOf(e) * ctx.alpha;
  p.visible = !svg::isHidden(e) && !ctx.hidden;
  p.frame = ctx.frame;

  // What the node draws is drawn in its own coordinates, with the look its ancestors pass on.
  std::vector<Wrapper> inside = ctx.wrappers;
  // The name decides before the tag does: whatever starts with "txt" is read as a text field and
  // gets no art piece.
  if (p.name.rfind("txt", 0) == 0) {
    readTextField(e, p, _errors);
  } else if (tag == "g") {
    inside.push_back({ArtworkWriter::passedOn(e, true), ""});
    // A new coordinate system starts here: p.at already holds all transforms so far, so localFrom
    // points past every present wrapper, and only groups further in add theirs.
    buildClip(e, p, inside, {}, inside.size());
  } else {
    if (holdsNodes(e)) _errors.fail(e, "named or animated elements inside <" + tag + "> are not supported");
    Layout::Plan art;
    art.kind = Layout::Plan::Kind::Art;
    art.art = _writer->element(e, inside);
    p.children.push_back(std::move(art));
  }

  std::vector<Timeline::Animation> animations;
  for (xmlNode* c = e->children; c; c = c->next) {
    if (svg::isAnimation(c)) animations.push_back(_timeline.read(c));
  }
  ctx.clip->children.push_back(std::move(p));
  // Recorded by index, after the push: a pointer to the child could be left dangling when the
  // vector grows. The index must stay valid until sample() runs, so children must not be
  // reordered.
  if (!animations.empty()) {
    ctx.animated->push_back({ctx.clip->children.size() - 1, ctx.toClip, own, ctx.alpha, std::move(animations)});
  }
}

// localFrom: the first of the wrappers whose transform still applies inside the clip.
void ClipReader::buildClip(xmlNode* e, Layout::Plan& clip, std::vector<Wrapper> wrappers, Matrix toClip, std::size_t localFrom) {
  clip.kind = Layout::Plan::Kind::Clip;
  std::vector<Timeline::Animated> animated;
  std::set<int> frameNumbers;
  // Frame 0 means a child belongs to no single frame. Alpha restarts at 1 and hidden at false,
  // because the clip's own node carries the inherited values.
  Ctx ctx{&clip, toClip, std::move(wrappers), localFrom, 1, false, 0, &animated, &frameNumbers};
  walk(e, ctx, true);

  // The set is ordered, so its last entry is the highest number. Frames 1 and 3 alone give a count
  // of 3, and the loop then reports 2 as missing.
  int frames = frameNumbers.empty() ? 0 : *frameNumbers.rbegin();
  for (int n = 1; n <= frames; ++n) {
    if (!frameNumbers.count(n)) _errors.fail(e, "frame " + std::to_string(n) + " is missing; frames are numbered 1 to " + std::to_string(frames));
  }
  if (frames > 0) {
    // Children on every frame stay plain children when they all lie above the frames;
    // otherwise each frame lists them too, so the drawing order stays the document's.
    std::size_t lastFramed = 0;
    bool anyFramed = false;
    for (std::size_t i = 0; i < clip.children.size(); ++i) {
      if (clip.children[i].frame) lastFramed = i, anyFramed = true;
    }
    // Stays false when the frame groups hold no children at all; each frame then lists every
    // child.
    bool alwaysOnTop = anyFramed;
    for (std::size_t i = 0; i < lastFramed; ++i) {
      if (!clip.children[i].frame) alwaysOnTop = false;
    }
    clip.frames.assign(static_cast<std::size_t>(frames), {});
    // If child 0 is unframed and children 1 and 2 belong to frames 1 and 2, the lists become {0,
    // 1} and {0, 2}. If the unframed one comes last, as child 2, the frames hold {0} and {1}, and
    // always holds {2}.
    for (std::size_t i = 0; i < clip.children.size(); ++i) {
      int f = clip.children[i].frame;
      if (f) clip.frames[static_cast<std::size_t>(f - 1)].push_back(i);
      else if (alwaysOnTop) clip.always.push_back(i);
      else for (auto& list : clip.frames) list.push_back(i);
    }
  }
  // Comes last, when the children and frame lists are complete and the recorded indices can be
  // looked up.
  if (!animated.empty()) _timeline.sample(e, clip, animated, frames);
}

}  // namespace rt
