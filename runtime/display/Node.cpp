/*
 * Keeps the tree of display nodes: placement, bounds, hit tests, events, child lists and
 * frame-based clips. Containers own their children through shared pointers, while _parent is a
 * plain back pointer that must be set and cleared together with the list. Changes go up the tree
 * through invalidate, which raises revision counters. Adding and removing children sends events
 * through dispatch, so listeners can change the tree in the middle of those methods. Clip builds
 * on this by swapping children and setting tracked properties whenever showFrame moves to another
 * frame.
 */
#include "runtime/display/Node.hpp"

#include <algorithm>
#include <stdexcept>

namespace rt {

Node::Node() = default;

Node::~Node() {
  // The mask may be held elsewhere and outlive this node, so its back pointer is cleared.
  if (_mask) _mask->_maskOf = nullptr;
}

Stage* Node::stage() const { return const_cast<Node*>(this)->root()->asStage(); }

Node* Node::root() {
  Node* n = this;
  while (n->_parent) n = n->_parent;
  return n;
}

void Node::invalidate() {
  // Every ancestor's picture includes this node, so all their revisions rise too. A mask may sit
  // in another branch, hence the separate call for the node it masks.
  for (Node* n = this; n; n = n->_parent) ++n->_revision;
  if (_maskOf) _maskOf->invalidate();
}

namespace {
template <class T>
bool assign(T& field, const T& value) {
  // Reports whether anything changed, so setting the same value again causes no redraw.
  if (field == value) return false;
  field = value;
  return true;
}
}  // namespace

// Placement changes redraw the parent, not this node's own (cached) content.
#define RT_PLACEMENT_SETTER(fn, field)           \
  void Node::fn(double v) {                      \
    if (assign(field, v) && _parent) _parent->invalidate(); \
  }
RT_PLACEMENT_SETTER(setX, _x)
RT_PLACEMENT_SETTER(setY, _y)
RT_PLACEMENT_SETTER(setScaleX, _scaleX)
RT_PLACEMENT_SETTER(setScaleY, _scaleY)
RT_PLACEMENT_SETTER(setRotation, _rotation)
RT_PLACEMENT_SETTER(setAlpha, _alpha)
#undef RT_PLACEMENT_SETTER

void Node::setPosition(double x, double y) {
  // A single | makes both assignments run; || would skip y whenever x had changed.
  bool changed = assign(_x, x) | assign(_y, y);
  if (changed && _parent) _parent->invalidate();
}

void Node::setScale(double sx, double sy) {
  bool changed = assign(_scaleX, sx) | assign(_scaleY, sy);
  if (changed && _parent) _parent->invalidate();
}

void Node::setVisible(bool v) {
  if (assign(_visible, v) && _parent) _parent->invalidate();
}

void Node::setColorTransform(const ColorTransform& ct) {
  if (assign(_colorTransform, ct) && _parent) _parent->invalidate();
}

void Node::setMask(NodePtr mask) {
  if (_mask == mask) return;
  if (_mask) _mask->_maskOf = nullptr;
  _mask = std::move(mask);
  if (_mask) _mask->_maskOf = this;
  invalidate();
}

void Node::setCacheAsBitmap(bool v) {
  if (assign(_cacheAsBitmap, v)) invalidate();
}

Matrix Node::localMatrix() const {
  // Scale, then rotation, then position, so the position is in the parent's units and is not
  // scaled itself: at x = 10 with scale 2 and no rotation, local x = 3 lands at 16.
  return Matrix::scale(_scaleX, _scaleY).then(Matrix::rotate(_rotation)).then(Matrix::translate(_x, _y));
}

Matrix Node::globalMatrix() const {
  Matrix m = localMatrix();
  for (const Node* p = _parent; p; p = p->_parent) m = m.then(p->localMatrix());
  return m;
}

const Node* Node::parentSpace() const { return _parent; }

namespace {
// In the node's own space: its content joined with the bounds of its children, each mapped through
// the child's local matrix. Hidden children and masks add nothing.
Rect ownBounds(const Node& n) {
  Rect r = n.contentBounds();
  if (n.isContainer()) {
    for (const auto& c : static_cast<const Container&>(n).children()) {
      if (!c->visible() || c->isMask()) continue;
      r = r.united(c->localMatrix().applyRect(ownBounds(*c)));
    }
  }
  return r;
}
}  // namespace

Rect Node::getBounds(const Node* space) const {
  Rect own = ownBounds(*this);
  if (space == this) return own;
  if (!space) return own;
  // Up to global space, then down into the space asked for, so the two nodes need not be ancestor
  // and descendant.
  Matrix toSpace = globalMatrix().then(space->globalMatrix().inverted());
  return toSpace.applyRect(own);
}

void Node::setWidth(double w) {
  double ownW = ownBounds(*this).width;
  if (ownW <= 0) return;
  double current = width();
  if (current <= 0) return;
  // Scales in proportion: with _scaleX 1 and a current width of 50, asking for 100 gives 2. The
  // checks above leave an empty or flattened node unchanged, as there is nothing to divide by.
  setScaleX(_scaleX * w / current);
}

void Node::setHeight(double h) {
  double ownH = ownBounds(*this).height;
  if (ownH <= 0) return;
  double current = height();
  if (current <= 0) return;
  setScaleY(_scaleY * h / current);
}

void Node::drawContent(cairo_t*, const DrawContext&) const {}

bool Node::hitContent(Point local) const { return contentBounds().contains(local.x, local.y); }

namespace {
// A hidden node or a mask rules out its whole subtree. Otherwise one hit in the content or in a
// descendant is enough; the point stays global and each node converts it for itself.
bool hitsShape(const Node& n, Point global) {
  if (!n.visible() || n.isMask()) return false;
  Point local = n.globalToLocal(global);
  if (n.hitContent(local)) return true;
  if (n.isContainer()) {
    for (const auto& c : static_cast<const Container&>(n).children()) {
      if (hitsShape(*c, global)) return true;
    }
  }
  return false;
}
}  // namespace

bool Node::hitTestPoint(double globalX, double globalY, bool shapeFlag) const {
  if (!shapeFlag) {
    // Tests only the upright box in the root's space, so a rotated node is also hit in the corners
    // its shape leaves free.
    Rect b = getBounds(const_cast<Node*>(this)->root());
    return b.contains(globalX, globalY);
  }
  return hitsShape(*this, {globalX, globalY});
}

void Node::dispatch(Event& e) {
  // Ancestors, nearest first, held so listeners may detach nodes safely. A node owned from outside
  // (the stage, held by its host) has no shared owner and is walked by plain pointer.
  std::vector<std::pair<Node*, NodePtr>> path;
  for (Container* p = _parent; p; p = p->_parent) path.emplace_back(p, p->weak_from_this().lock());
  // Keeps the target alive until the dispatch ends, even if a listener drops the last other
  // reference.
  NodePtr self = weak_from_this().lock();
  e.target = this;
  e.phase = EventPhase::Capturing;
  // The path was fixed before any listener ran, so moving nodes now does not change who hears the
  // event. Capturing goes from the root inwards, for events that do not bubble as well.
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    it->first->deliver(e, true);
    if (e.propagationStopped()) return;
  }
  e.phase = EventPhase::AtTarget;
  deliver(e, false);
  if (e.propagationStopped() || !e.bubbles) return;
  e.phase = EventPhase::Bubbling;
  for (auto& n : path) {
    n.first->deliver(e, false);
    if (e.propagationStopped()) return;
  }
}

Container::~Container() {
  // Children held elsewhere must not point at a container that is gone.
  for (auto& c : _children) c->_parent = nullptr;
}

void Container::adopt(const NodePtr& child) {
  if (!child) throw std::invalid_argument("addChild: null child");
  if (child.get() == this) throw std::invalid_argument("addChild: a node cannot hold itself");
  // Would close a loop of parents, and the walks up through _parent would never end.
  if (child->isContainer() && static_cast<Container*>(child.get())->contains(this))
    throw std::invalid_argument("addChild: a node cannot hold its own ancestor");
  // Done only after the checks, so a refused child stays where it was. On stage, this sends
  // removedFromStage from the old parent.
  if (child->_parent) child->_parent->removeChild(child.get());
}

NodePtr Container::addChild(NodePtr child) { return addChildAt(std::move(child), SIZE_MAX); }

NodePtr Container::addChildAt(NodePtr child, std::size_t index) {
  if (child && child->_parent == this) {
    // An existing child only changes place, without added events. The last valid index is the size
    // minus one, so addChild moves it to the end.
    setChildIndex(child, std::min(index, _children.size() - 1));
    return child;
  }
  adopt(child);
  // Clamped after adopt, whose listeners may have changed this list.
  index = std::min(index, _children.size());
  _children.insert(_children.begin() + static_cast<std::ptrdiff_t>(index), child);
  // Set before the events go out, since dispatch finds the ancestors through it.
  child->_parent = this;
  invalidate();
  onChildrenChanged();
  Event added("added", true);
  child->dispatch(added);
  if (stage()) {
    // The stack holds shared pointers, so nodes survive being detached by a listener. A node hears
    // the event before its children do, and its children are read only after its listeners have
    // run.
    std::vector<NodePtr> stack{child};
    while (!stack.empty()) {
      NodePtr n = stack.back();
      stack.pop_back();
      Event e("addedToStage");
      n->dispatch(e);
      if (n->isContainer()) {
        for (const auto& c : static_cast<Container&>(*n).children()) stack.push_back(c);
      }
    }
  }
  return child;
}

NodePtr Container::removeChild(const NodePtr& child) { return removeChild(child.get()); }

NodePtr Container::removeChild(Node* child) {
  auto it = std::find_if(_children.begin(), _children.end(), [child](const NodePtr& c) { return c.get() == child; });
  if (it == _children.end()) return nullptr;
  return removeChildAt(static_cast<std::size_t>(it - _children.begin()));
}

NodePtr Container::removeChildAt(std::size_t index) {
  if (index >= _children.size()) throw std::out_of_range("removeChildAt: index out of range");
  NodePtr child = _children[index];
  bool onStage = stage() != nullptr;
  if (onStage) {
    // Sent while the child is still attached, so listeners can still reach the stage and the
    // ancestors hear it.
    Event e("removedFromStage");
    child->dispatch(e);
  }
  // The listener may already have moved the child.
  auto it = std::find(_children.begin(), _children.end(), child);
  if (it != _children.end()) {
    _children.erase(it);
    child->_parent = nullptr;
    invalidate();
    onChildrenChanged();
  }
  return child;
}

void Container::removeChildren() {
  while (!_children.empty()) removeChildAt(_children.size() - 1);
}

void Container::setChildIndex(const NodePtr& child, std::size_t index) {
  auto it = std::find(_children.begin(), _children.end(), child);
  if (it == _children.end()) throw std::invalid_argument("setChildIndex: not a child");
  if (index >= _children.size()) throw std::out_of_range("setChildIndex: index out of range");
  // Erasing destroys the slot that it points to, so a copy keeps the child alive. The index counts
  // after the removal: moving A to 2 in A, B, C gives B, C, A.
  NodePtr keep = *it;
  _children.erase(it);
  _children.insert(_children.begin() + static_cast<std::ptrdiff_t>(index), keep);
  invalidate();
  onChildrenChanged();
}

std::size_t Container::getChildIndex(const Node* child) const {
  for (std::size_t i = 0; i < _children.size(); ++i) {
    if (_children[i].get() == child) return i;
  }
  throw std::invalid_argument("getChildIndex: not a child");
}

bool Container::hasChild(const Node* child) const {
  return std::any_of(_children.begin(), _children.end(), [child](const NodePtr& c) { return c.get() == child; });
}

bool Container::contains(const Node* descendant) const {
  // Starts at the node itself, so a container contains itself.
  for (const Node* n = descendant; n; n = n->parent()) {
    if (n == this) return true;
  }
  return false;
}

NodePtr Container::getChildAt(std::size_t index) const {
  // Out of range gives null here, whereas removeChildAt throws.
  if (index >= _children.size()) return nullptr;
  return _children[index];
}

NodePtr Container::getChildByName(const std::string& childName) const {
  for (const auto& c : _children) {
    if (c->name == childName) return c;
  }
  return nullptr;
}

NodePtr Container::findByPath(const std::string& path) const {
  const Container* at = this;
  NodePtr found;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // Null when the last match was not a container but the path goes on. Empty parts fail too, so
    // "/a", "a/" and "a//b" find nothing.
    if (!at || part.empty()) return nullptr;
    found = at->getChildByName(part);
    if (!found) return nullptr;
    if (slash == std::string::npos) return found;
    at = found->isContainer() ? static_cast<const Container*>(found.get()) : nullptr;
    start = slash + 1;
  }
  return found;
}

void Clip::setTotalFrames(int n) {
  _totalFrames = std::max(1, n);
  if (_currentFrame > _totalFrames) _currentFrame = _totalFrames;
}

void Clip::setFrameChildren(std::vector<std::vector<NodePtr>> frames) {
  for (const auto& list : _frameChildren) {
    for (const auto& c : list) removeChild(c);
  }
  _frameChildren = std::move(frames);
  setTotalFrames(std::max<int>(_totalFrames, static_cast<int>(_frameChildren.size())));
  // Frame 0 means none is shown, so showFrame(1) neither returns early nor looks for old children
  // to remove.
  _currentFrame = 0;
  showFrame(1);
}

void Clip::addTrack(NodePtr target, std::vector<FrameProps> perFrame) {
  setTotalFrames(std::max<int>(_totalFrames, static_cast<int>(perFrame.size())));
  _tracks.push_back({target, std::move(perFrame)});
  int frame = _currentFrame;
  // Forces the same frame to be shown again, so the new track takes effect at once. Frame children
  // already in place are only put back in order by addChildAt.
  _currentFrame = 0;
  showFrame(frame);
}

void Clip::showFrame(int frame) {
  frame = std::clamp(frame, 1, _totalFrames);
  if (frame == _currentFrame) return;
  if (!_frameChildren.empty()) {
    // Frames past the end keep the last list: with 3 lists, frame 5 uses index 2.
    auto index = [](int f, std::size_t n) { return static_cast<std::size_t>(std::clamp<int>(f, 1, static_cast<int>(n)) - 1); };
    const std::vector<NodePtr>* before = _currentFrame >= 1 ? &_frameChildren[index(_currentFrame, _frameChildren.size())] : nullptr;
    const auto& after = _frameChildren[index(frame, _frameChildren.size())];
    // Frames that share a list leave its children attached, so they get no removal or added
    // events.
    if (before != &after) {
      if (before) {
        for (const auto& c : *before) removeChild(c);
      }
      std::size_t at = 0;
      // Frame children take the lowest indexes, pushing other children above them.
      for (const auto& c : after) addChildAt(c, at++);
    }
  }
  _currentFrame = frame;
  for (auto& t : _tracks) {
    auto target = t.target.lock();
    if (!target || t.perFrame.empty()) continue;
    // Past its end a track holds its last entry: with 4 entries, frame 10 uses index 3. Properties
    // left unset in the entry keep their current value.
    const FrameProps& p = t.perFrame[static_cast<std::size_t>(std::min<int>(frame, static_cast<int>(t.perFrame.size())) - 1)];
    if (p.x) target->setX(*p.x);
    if (p.y) target->setY(*p.y);
    if (p.scaleX) target->setScaleX(*p.scaleX);
    if (p.scaleY) target->setScaleY(*p.scaleY);
    if (p.rotation) target->setRotation(*p.rotation);
    if (p.alpha) target->setAlpha(*p.alpha);
  }
  invalidate();
}

void Clip::gotoAndStop(int frame) {
  _playing = false;
  showFrame(frame);
}

void Clip::gotoAndPlay(int frame) {
  showFrame(frame);
  // A clip with a single frame never counts as playing.
  _playing = _totalFrames > 1;
}

void Clip::play() { _playing = _totalFrames > 1; }
void Clip::stop() { _playing = false; }

void Clip::advance() {
  if (!_playing) return;
  if (_currentFrame >= _totalFrames) {
    if (_loops) {
      showFrame(1);
    } else {
      _playing = false;
    }
    return;
  }
  showFrame(_currentFrame + 1);
  // Stops on reaching the last frame rather than one tick later: a 3-frame clip that does not loop
  // is already stopped when it shows frame 3.
  if (_currentFrame >= _totalFrames && !_loops) _playing = false;
}

}  // namespace rt
