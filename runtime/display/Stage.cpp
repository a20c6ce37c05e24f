/*
 * Turns host input into events on the display tree and drives the tree's frames. A pointer call
 * finds the topmost node that takes it, updates hover, focus and drag, then dispatches; a second
 * touch in gesture mode feeds pan and zoom instead. This input state lives mostly in Impl and
 * refers to nodes by weak pointers, since handlers may remove or destroy nodes; strong ones are
 * held while events go out. Each tick dispatches enterFrame, advances clips, steps tweens and
 * dispatches exitFrame; render then draws the result and notes the revision it drew.
 */
#include "runtime/display/Stage.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "runtime/core/Loop.hpp"
#include "runtime/display/Renderer.hpp"
#include "runtime/display/Tween.hpp"

namespace rt {
namespace {

// A node that takes pointers, held weakly; empty means the stage itself.
struct TargetRef {
  // A weak pointer rather than an address, so that a node made later at the same address is not
  // taken for the one pressed.
  std::weak_ptr<Node> node;
  bool set = false;
  bool isStage = false;

  static TargetRef of(Node* n) {
    TargetRef r;
    r.set = true;
    if (n && !n->asStage()) r.node = n->weak_from_this();
    else r.isStage = true;
    return r;
  }
  bool same(Node* n) const {
    if (!set) return false;
    if (isStage) return !n || n->asStage();
    auto locked = node.lock();
    return locked && locked.get() == n;
  }
};

bool hitsAny(const Node& n, Point local);

// Whether a node's mask (if any) has content at a stage point.
bool maskAllows(const Node& n, Point global) {
  const Node* mask = n.mask().get();
  if (!mask) return true;
  return hitsAny(*mask, mask->globalToLocal(global));
}

// Whether the drawing of a node or of any of its shown children covers a point in its coordinates.
bool hitsAny(const Node& n, Point local) {
  if (n.hitContent(local)) return true;
  if (!n.isContainer()) return false;
  for (const auto& c : static_cast<const Container&>(n).children()) {
    if (!c->visible() || c->isMask()) continue;
    if (hitsAny(*c, c->localMatrix().inverted().apply(local)) &&
        maskAllows(*c, c->localToGlobal(c->localMatrix().inverted().apply(local)))) {
      return true;
    }
  }
  return false;
}

// What a pointer at a point finds in a subtree: the node that takes it, or a press on drawing
// whose container is not mouse-enabled, which its nearest enabled ancestor takes.
struct Pick {
  Node* node = nullptr;
  bool toParent = false;
};

// The topmost node that takes a pointer at `local` (the node's own coordinates).
Pick pick(Node& n, Point local, Point global) {
  if (n.isContainer()) {
    auto& c = static_cast<Container&>(n);
    // Deaf for itself and its children, it lets the pointer through to what lies below.
    if (!c.mouseChildren()) return n.mouseEnabled() && hitsAny(n, local) ? Pick{&n} : Pick{};
    const auto& kids = c.children();
    // Later children lie on top, so the search goes from the last one back and stops at the first
    // answer.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
      Node& child = **it;
      if (!child.visible() || child.isMask() || !maskAllows(child, global)) continue;
      Pick p = pick(child, child.localMatrix().inverted().apply(local), global);
      if (p.node) return p;
      // For a button that is not mouse-enabled inside an enabled panel, a press on the button's
      // drawing comes back as toParent, the button passes it on, and the panel takes it. Siblings
      // below the button are not asked.
      if (p.toParent) return n.mouseEnabled() ? Pick{&n} : Pick{nullptr, true};
    }
    if (!n.hitContent(local)) return {};
    return n.mouseEnabled() ? Pick{&n} : Pick{nullptr, true};
  }
  if (!n.mouseEnabled() || !n.hitContent(local)) return {};
  // The drawing of a disabled button takes no press for it: its parent's parent gets it.
  Container* parent = n.parent();
  if (parent && !parent->asStage() && !parent->mouseEnabled()) return {nullptr, true};
  return {&n};
}

Node* pickAt(Stage& stage, double x, double y) {
  Node* t = pick(stage, {x, y}, {x, y}).node;
  // Null stands for the stage, whether it took the pointer itself or nothing did.
  return t == &stage ? nullptr : t;
}

}  // namespace

struct Stage::Impl {
  std::optional<std::uint64_t> renderedRevision;
  struct Pointer {
    Point pos;
    bool down = false;
    bool known = false;
    bool isPointer = true;  // false for the second touch of a gesture
    TargetRef downTarget;
    std::weak_ptr<Node> over;
  };
  std::map<int, Pointer> pointers;
  std::optional<int> dispatching;  // the pointer whose event is being delivered

  struct Drag {
    std::weak_ptr<Node> node;
    bool active = false;
    bool lockCenter = false;
    std::optional<Rect> bounds;
    Point offset;
    bool offsetPending = false;
    int pointer = 0;
  } drag;

  struct Gesture {
    bool active = false;
    int primary = 0, secondary = 0;
    Point lastMid;
    double lastDistance = 0;
  } gesture;

  std::weak_ptr<Node> focusNode;
  bool focusTracked = false;  // the focused node is shared-owned and can be watched
  std::unique_ptr<Image> picture;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  double frameRate = 20;
};

Stage::Stage(int portraitWidth, int portraitHeight)
    : _portraitWidth(portraitWidth), _portraitHeight(portraitHeight), _impl(std::make_unique<Impl>()) {
  if (Loop::exists()) {
    _impl->frameRate = loop().frameRate();
    // The loop may keep the handler longer than the stage lives; the weak pointer lets it see that
    // before it touches this.
    std::weak_ptr<bool> alive = _impl->alive;
    loop().setFrameHandler([this, alive] {
      if (!alive.lock()) return;
      tick();
      render();
    });
  }
}

Stage::~Stage() {
  _impl->alive.reset();
  removeChildren();
}

int Stage::fullScreenWidth() const { return _orientation == Orientation::Portrait ? _portraitWidth : _portraitHeight; }
int Stage::fullScreenHeight() const { return _orientation == Orientation::Portrait ? _portraitHeight : _portraitWidth; }

ScreenInsets Stage::safeAreaInsets() const {
  const ScreenInsets& p = _portraitInsets;
  if (_orientation == Orientation::Portrait) return p;
  // With portrait insets of 90 at the top and 30 at the bottom, the turned screen has 90 on the
  // right and 30 on the left.
  return {.top = p.left, .right = p.top, .bottom = p.right, .left = p.bottom};
}

void Stage::setSafeAreaInsets(const ScreenInsets& portrait) { _portraitInsets = portrait; }

void Stage::setOrientation(Orientation o) {
  if (o == _orientation) return;
  _orientation = o;
  invalidate();
}

double Stage::frameRate() const { return Loop::exists() ? loop().frameRate() : _impl->frameRate; }

void Stage::setFrameRate(double fps) {
  if (!(fps > 0)) return;
  _impl->frameRate = fps;
  if (Loop::exists()) loop().setFrameRate(fps);
}

void Stage::setColor(std::uint32_t rgb) {
  _color = rgb & 0xFFFFFF;
  invalidate();
}

void Stage::setQuality(StageQuality q) {
  if (q == _quality) return;
  _quality = q;
  invalidate();
}

// ---- focus

InputTarget* Stage::focus() const {
  if (!_focus) return nullptr;
  if (_impl->focusTracked) {
    auto n = _impl->focusNode.lock();
    // Reports no focus but leaves _focus as it is; tick clears it later and lets a field that
    // still lives know.
    if (!n || n->stage() != this) return nullptr;
  }
  return _focus;
}

void Stage::setFocus(InputTarget* target) {
  if (target && !target->acceptsFocus()) target = nullptr;
  InputTarget* old = focus();
  bool oldAlive = old || (_focus && _impl->focusTracked && !_impl->focusNode.expired());
  if (!old && oldAlive) old = _focus;  // alive but off the stage: it still hears that it lost focus
  // A field that has died leaves _focus set while old is null, so setFocus(nullptr) must get past
  // this test to clear it; hence the second comparison.
  if (target == old && target == _focus) return;
  NodePtr holdOld = old && _impl->focusTracked ? _impl->focusNode.lock() : nullptr;
  // The new state is in place before any callback runs, so focus() called from a focusOut handler
  // already answers for the new target.
  _focus = target;
  _impl->focusNode = target ? target->focusNode().weak_from_this() : std::weak_ptr<Node>();
  _impl->focusTracked = target && !_impl->focusNode.expired();
  if (old && old != target) {
    old->onFocusOut();
    Event e("focusOut", true);
    old->focusNode().dispatch(e);
  }
  if (target && target != old) {
    NodePtr hold = _impl->focusNode.lock();
    target->onFocusIn();
    Event e("focusIn", true);
    target->focusNode().dispatch(e);
  }
}

void Stage::textInput(const std::string& utf8) {
  if (InputTarget* f = focus()) f->onTextInput(utf8);
}

void Stage::keyDown(const std::string& key) {
  Event e("keyDown", true);
  e.code = key;
  InputTarget* f = focus();
  if (!f) {
    dispatch(e);  // no field has the focus: the key is the screen's
    return;
  }
  NodePtr at = f->focusNode().weak_from_this().lock();  // the field may leave the tree while it handles the key
  f->onKeyDown(key);
  if (at) at->dispatch(e);
}

// ---- pointers

namespace {
void send(Node& at, const char* type, int id, double x, double y) {
  Event e(type, true);
  e.stageX = x;
  e.stageY = y;
  e.pointerId = id;
  at.dispatch(e);
}
}  // namespace

void Stage::pointerDown(int id, double x, double y) {
  auto& ps = _impl->pointers[id];
  ps.pos = {x, y};
  ps.known = true;
  ps.down = true;
  auto& g = _impl->gesture;
  if (_multitouchMode == "gesture") {
    if (g.active) {
      ps.isPointer = false;  // a third finger joins nothing
      return;
    }
    for (auto& [other, st] : _impl->pointers) {
      if (other == id || !st.down || !st.isPointer) continue;
      // A second touch: the two make gestures; only the first stays a pointer.
      ps.isPointer = false;
      // With touches at (100, 100) and (300, 100) the gesture starts from midpoint (200, 100) and
      // distance 200. The second touch sends no pointerDown.
      g = {true, other, id, {(st.pos.x + x) / 2, (st.pos.y + y) / 2}, std::hypot(st.pos.x - x, st.pos.y - y)};
      return;
    }
  }
  ps.isPointer = true;
  Node* t = pickAt(*this, x, y);
  // Hover and focus handlers run before the press is sent and may drop the node from the tree;
  // this keeps it alive until the end.
  NodePtr hold = t ? t->weak_from_this().lock() : nullptr;
  updateOver(id, t);
  InputTarget* field = nullptr;
  for (Node* n = t; n && !field; n = n->parent()) field = dynamic_cast<InputTarget*>(n);
  setFocus(field);
  ps.downTarget = TargetRef::of(t);
  // Tells startDrag, when a handler calls it, which pointer to follow.
  _impl->dispatching = id;
  send(t ? *t : *this, "pointerDown", id, x, y);
  _impl->dispatching.reset();
}

void Stage::pointerMove(int id, double x, double y) {
  auto& ps = _impl->pointers[id];
  ps.pos = {x, y};
  ps.known = true;
  auto& g = _impl->gesture;
  // Both touches feed the gesture, but the first stays a pointer and goes on to send pointerMove
  // as well.
  if (g.active && (id == g.primary || id == g.secondary)) updateGesture();
  if (!ps.isPointer) return;
  // The dragged node moves before the pick, so the hit test sees it where it now is.
  if (_impl->drag.active && _impl->drag.pointer == id) followDrag();
  Node* t = pickAt(*this, x, y);
  NodePtr hold = t ? t->weak_from_this().lock() : nullptr;
  updateOver(id, t);
  _impl->dispatching = id;
  send(t ? *t : *this, "pointerMove", id, x, y);
  _impl->dispatching.reset();
}

void Stage::pointerUp(int id, double x, double y) {
  auto it = _impl->pointers.find(id);
  if (it == _impl->pointers.end() || !it->second.down) return;
  auto& g = _impl->gesture;
  if (g.active && (id == g.primary || id == g.secondary)) {
    it->second.pos = {x, y};
    updateGesture();
    // Lifting either finger ends the gesture. If the first one goes, the second still sends no
    // pointer events until it is lifted and pressed again.
    g.active = false;
  }
  if (!it->second.isPointer) {
    _impl->pointers.erase(it);
    return;
  }
  it->second.pos = {x, y};
  if (_impl->drag.active && _impl->drag.pointer == id) followDrag();
  Node* t = pickAt(*this, x, y);
  NodePtr hold = t ? t->weak_from_this().lock() : nullptr;
  updateOver(id, t);
  // Copied and cleared before pointerUp goes out, so its handlers find this pointer up and
  // isPointerDown no longer counts it.
  TargetRef down = it->second.downTarget;
  it->second.down = false;
  it->second.downTarget = {};
  _impl->dispatching = id;
  send(t ? *t : *this, "pointerUp", id, x, y);
  // A click needs press and release on the same node; both on the empty stage give a click on the
  // stage.
  if (down.same(t)) send(t ? *t : *this, "click", id, x, y);
  _impl->dispatching.reset();
  // A lifted finger hovers over nothing; the mouse (pointer 0) stays where it is.
  if (id != 0) {
    updateOver(id, nullptr);
    _impl->pointers.erase(id);
  }
}

void Stage::updateOver(int id, Node* now) {
  auto& ps = _impl->pointers[id];
  NodePtr old = ps.over.lock();
  if (old.get() == now) return;
  NodePtr hold = now ? now->weak_from_this().lock() : nullptr;
  ps.over = hold;
  Point at = ps.pos;
  if (old) send(*old, "pointerOut", id, at.x, at.y);
  if (hold) send(*hold, "pointerOver", id, at.x, at.y);
}

// ---- gestures

void Stage::updateGesture() {
  auto& g = _impl->gesture;
  const auto& a = _impl->pointers[g.primary].pos;
  const auto& b = _impl->pointers[g.secondary].pos;
  Point mid{(a.x + b.x) / 2, (a.y + b.y) / 2};
  double distance = std::hypot(a.x - b.x, a.y - b.y);
  double dx = mid.x - g.lastMid.x, dy = mid.y - g.lastMid.y;
  // Each event carries the change since the last one. If the second touch moves from x 300 to 350
  // with the first at 100, the midpoint shifts by 25 and the factor is 250 / 200 = 1.25. Touches
  // at one point give factor 1, and lastDistance keeps its last usable value rather than becoming
  // 0.
  double factor = g.lastDistance > 0 && distance > 0 ? distance / g.lastDistance : 1;
  g.lastMid = mid;
  if (distance > 0) g.lastDistance = distance;
  if (dx != 0 || dy != 0) gesturePan(mid.x, mid.y, dx, dy);
  if (factor != 1) gestureZoom(mid.x, mid.y, factor, factor);
}

namespace {
// A gesture goes to the node under its point, else to the stage.
void sendGesture(Stage& stage, Event& e) {
  Node* t = pickAt(stage, e.stageX, e.stageY);
  NodePtr hold = t ? t->weak_from_this().lock() : nullptr;
  (t ? *t : static_cast<Node&>(stage)).dispatch(e);
}
}  // namespace

void Stage::gesturePan(double x, double y, double dx, double dy) {
  // Gestures the host makes from a wheel are dropped here too unless the mode is "gesture".
  if (_multitouchMode != "gesture") return;
  Event e("gesturePan", true);
  e.stageX = x;
  e.stageY = y;
  e.offsetX = dx;
  e.offsetY = dy;
  sendGesture(*this, e);
}

void Stage::gestureZoom(double x, double y, double scaleX, double scaleY) {
  if (_multitouchMode != "gesture") return;
  Event e("gestureZoom", true);
  e.stageX = x;
  e.stageY = y;
  e.scaleX = scaleX;
  e.scaleY = scaleY;
  sendGesture(*this, e);
}

// ---- drag

namespace {
// Takes the limits in either order, since std::clamp needs the lower one first and a Rect of
// negative size gives them reversed.
double clampTo(double v, double a, double b) { return std::clamp(v, std::min(a, b), std::max(a, b)); }
}  // namespace

bool Stage::isPointerDown() const {
  return std::any_of(_impl->pointers.begin(), _impl->pointers.end(), [](const auto& p) { return p.second.down; });
}

void Stage::startDrag(const NodePtr& node, bool lockCenter, std::optional<Rect> bounds) {
  auto& d = _impl->drag;
  d = {};
  if (!node) return;
  d.node = node;
  d.active = true;
  d.lockCenter = lockCenter;
  d.bounds = bounds;
  // The pointer being handled, else the first one down, else the mouse.
  if (_impl->dispatching) {
    d.pointer = *_impl->dispatching;
  } else {
    for (auto& [id, st] : _impl->pointers) {
      if (st.down && st.isPointer) {
        d.pointer = id;
        break;
      }
    }
  }
  auto pit = _impl->pointers.find(d.pointer);
  if (lockCenter) {
    // A zero offset puts the node's position, not the middle of its drawing, under the pointer.
    d.offset = {};
  } else if (pit != _impl->pointers.end() && pit->second.known) {
    Point p = pit->second.pos;
    Point in = node->parent() ? node->parent()->globalToLocal(p) : p;
    // With the node at x 50 and the pointer at 70, the offset is -20; when the pointer reaches 100
    // the node goes to 80, so the grabbed spot stays under the pointer.
    d.offset = {node->x() - in.x, node->y() - in.y};
  } else {
    // This pointer has not been seen yet; followDrag takes the offset at its first move, so the
    // node does not jump.
    d.offsetPending = true;
  }
  if (lockCenter && pit != _impl->pointers.end() && pit->second.known) {
    followDrag();
  } else if (bounds) {
    node->setPosition(clampTo(node->x(), bounds->x, bounds->right()), clampTo(node->y(), bounds->y, bounds->bottom()));
  }
}

void Stage::stopDrag() { _impl->drag = {}; }

void Stage::followDrag() {
  auto& d = _impl->drag;
  NodePtr node = d.node.lock();
  if (!node) {
    d = {};
    return;
  }
  Point p = _impl->pointers[d.pointer].pos;
  // Converted anew each time, so the drag keeps up when the parent itself has moved or been
  // scaled.
  Point in = node->parent() ? node->parent()->globalToLocal(p) : p;
  if (d.offsetPending) {
    d.offset = {node->x() - in.x, node->y() - in.y};
    d.offsetPending = false;
  }
  double x = in.x + d.offset.x, y = in.y + d.offset.y;
  if (d.bounds) {
    x = clampTo(x, d.bounds->x, d.bounds->right());
    y = clampTo(y, d.bounds->y, d.bounds->bottom());
  }
  node->setPosition(x, y);
}

// ---- frames

void Stage::tick() {
  if (_focus && !focus()) {
    // The focused field left the stage (or is gone): it loses the focus properly.
    if (!_impl->focusTracked || _impl->focusNode.expired()) {
      _focus = nullptr;
    } else {
      setFocus(nullptr);
    }
  }
  // The lists are filled before any handler runs, because handlers may change the tree being
  // walked. The strong pointers keep listed nodes alive, the stage checks below skip those removed
  // meanwhile, and a node added during the tick waits for the next one.
  std::vector<NodePtr> listening, clips, leaving;
  std::vector<const Container*> stack{this};
  while (!stack.empty()) {
    const Container* c = stack.back();
    stack.pop_back();
    for (const auto& child : c->children()) {
      if (child->hasListener("enterFrame")) listening.push_back(child);
      if (child->hasListener("exitFrame")) leaving.push_back(child);
      if (auto* clip = dynamic_cast<Clip*>(child.get()); clip && clip->isPlaying()) clips.push_back(child);
      if (child->isContainer()) stack.push_back(static_cast<const Container*>(child.get()));
    }
  }
  // The walk starts with the stage's children, so the stage's own listeners are served apart, and
  // first.
  if (hasListener("enterFrame")) {
    Event e("enterFrame");
    dispatch(e);
  }
  for (auto& n : listening) {
    if (n->stage() != this) continue;
    Event e("enterFrame");
    n->dispatch(e);
  }
  for (auto& n : clips) {
    if (n->stage() == this) static_cast<Clip&>(*n).advance();
  }
  Tween::stepAll();
  // The frame as it will be drawn: what films the stage listens here.
  for (auto& n : leaving) {
    if (n->stage() != this) continue;
    Event e("exitFrame");
    n->dispatch(e);
  }
}

const Image& Stage::render() {
  int w = fullScreenWidth(), h = fullScreenHeight();
  auto& pic = _impl->picture;
  // Reused until the orientation changes the size; a reference from an earlier render() is then no
  // longer valid.
  if (!pic || pic->width() != w || pic->height() != h) pic = std::make_unique<Image>(w, h, false);
  render(*pic);
  return *pic;
}

void Stage::render(Image& target) {
  int w = target.width(), h = target.height();
  cairo_t* cr = cairo_create(target.surface());
  cairo_set_source_rgb(cr, ((_color >> 16) & 0xFF) / 255.0, ((_color >> 8) & 0xFF) / 255.0, (_color & 0xFF) / 255.0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  RenderSettings settings;
  settings.highQuality = settings.smoothing = _quality == StageQuality::High;
  // A 540 × 960 target for a 1080 × 1920 stage gives a scale of 0.5 on both axes.
  renderNode(cr, w, h, *this, Matrix::scale(double(w) / fullScreenWidth(), double(h) / fullScreenHeight()), settings);
  cairo_destroy(cr);
  target.markDirty();
  // Either render counts for changedSinceRender, but one into a caller's own image leaves the
  // picture kept by the stage as it was.
  _impl->renderedRevision = revision();
}

bool Stage::changedSinceRender() const { return _impl->renderedRevision != revision(); }

const Image& Stage::picture() {
  if (!_impl->picture) return render();
  return *_impl->picture;
}

}  // namespace rt
