#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/core/Events.hpp"
#include "runtime/display/Geometry.hpp"

typedef struct _cairo cairo_t;

namespace rt {

class Container;
class Stage;
class Node;
using NodePtr = std::shared_ptr<Node>;

// What a node's own drawing may need to know about the pass it is drawn in.
struct DrawContext {
  double deviceScale = 1;  // the node's on-screen scale (for artwork rasterised per scale)
  bool smoothing = true;   // bitmaps filtered (true) or nearest-neighbour
  bool highQuality = true; // antialiasing on
  // Opacity to draw with; only for kinds whose drawsOwnAlpha() says so (others get a group).
  double alpha = 1;
  // Colour channels times this, alpha kept (a dimmed piece); only for kinds whose drawsDimmed()
  // says so (others are dimmed through a layer).
  double brightness = 1;
  // The pass before a drawing in bands: a node makes what its drawing will read (rasters, reduced
  // copies) and paints nothing.
  bool prepare = false;
  // Several threads draw at once, each its own band: what was made while preparing is only read.
  bool shared = false;
};

// A display object: position, scale, rotation (degrees clockwise, y down), opacity, colour
// transform, mask, bitmap caching, pointer flags and the event walk through its ancestors.
class Node : public EventDispatcher, public std::enable_shared_from_this<Node> {
 public:
  Node();
  ~Node() override;

  std::string name;

  Container* parent() const { return _parent; }
  // The stage this node is on, or null.
  Stage* stage() const;
  // The top-most ancestor (itself when it has no parent).
  Node* root();

  double x() const { return _x; }
  double y() const { return _y; }
  double scaleX() const { return _scaleX; }
  double scaleY() const { return _scaleY; }
  double rotation() const { return _rotation; }
  double alpha() const { return _alpha; }
  bool visible() const { return _visible; }
  void setX(double v);
  void setY(double v);
  void setPosition(double x, double y);
  void setScaleX(double v);
  void setScaleY(double v);
  void setScale(double v) { setScale(v, v); }
  void setScale(double sx, double sy);
  void setRotation(double degrees);
  void setAlpha(double v);
  void setVisible(bool v);

  const ColorTransform& colorTransform() const { return _colorTransform; }
  void setColorTransform(const ColorTransform& ct);

  // The mask's drawn shape clips this node, whatever the mask's own opacity and colour transform;
  // the mask itself is not drawn on its own.
  const NodePtr& mask() const { return _mask; }
  void setMask(NodePtr mask);

  bool cacheAsBitmap() const { return _cacheAsBitmap; }
  void setCacheAsBitmap(bool v);

  bool mouseEnabled() const { return _mouseEnabled; }
  void setMouseEnabled(bool v) { _mouseEnabled = v; }

  // Transform from this node's coordinates to its parent's.
  Matrix localMatrix() const;
  // Transform from this node's coordinates to the top-most ancestor's (the stage when on it).
  Matrix globalMatrix() const;
  Point localToGlobal(Point p) const { return globalMatrix().apply(p); }
  Point globalToLocal(Point p) const { return globalMatrix().inverted().apply(p); }

  // Bounds of the drawing (own content and children) in the coordinates of `space`
  // (null: this node's own; a node not in the same tree: global coordinates).
  Rect getBounds(const Node* space = nullptr) const;
  // Bounds in the parent's coordinates; width and height are read from them.
  double width() const { return getBounds(parentSpace()).width; }
  double height() const { return getBounds(parentSpace()).height; }
  // Written through the scale: the bounds in own coordinates stay, the scale changes.
  void setWidth(double w);
  void setHeight(double h);

  // Whether a point in global coordinates lies on this node: on its bounds, or on its drawn
  // pixels when shapeFlag is set.
  bool hitTestPoint(double globalX, double globalY, bool shapeFlag = false) const;

  // Capture from the root down, then the target, then bubbling up (when e.bubbles).
  void dispatch(Event& e) override;
  using EventDispatcher::dispatch;

  // Changes count up a revision through the ancestors, so caches know when to redraw.
  std::uint64_t revision() const { return _revision; }
  void invalidate();

  // Own content, without children, in own coordinates.
  virtual Rect contentBounds() const { return {}; }
  virtual void drawContent(cairo_t* cr, const DrawContext& ctx) const;
  // Whether own drawn content covers a point in own coordinates (transparent pixels don't).
  virtual bool hitContent(Point local) const;
  // Whether drawContent honours DrawContext::alpha, so a leaf with opacity needs no group.
  virtual bool drawsOwnAlpha() const { return false; }
  // Whether drawContent honours DrawContext::brightness, so a dimmed piece needs no layer.
  virtual bool drawsDimmed() const { return false; }
  // Whether drawContent honours DrawContext::prepare and shared, so that bands may draw it at once.
  virtual bool drawsInBands() const { return false; }
  virtual bool isContainer() const { return false; }
  virtual Stage* asStage() { return nullptr; }
  // Set while this node is some node's mask: the renderer then draws it only as that mask.
  bool isMask() const { return _maskOf != nullptr; }

  // Renderer's bitmap cache for this node (see Renderer).
  struct CacheSlot;
  std::shared_ptr<CacheSlot>& cacheSlot() const { return _cacheSlot; }
  // Renderer's finished layer for a node drawn through one (colour transform or mask).
  struct LayerSlot;
  std::shared_ptr<LayerSlot>& layerSlot() const { return _layerSlot; }

 protected:
  const Node* parentSpace() const;

 private:
  friend class Container;
  Container* _parent = nullptr;
  double _x = 0, _y = 0, _scaleX = 1, _scaleY = 1, _rotation = 0, _alpha = 1;
  bool _visible = true;
  bool _mouseEnabled = true;
  bool _cacheAsBitmap = false;
  ColorTransform _colorTransform;
  NodePtr _mask;
  Node* _maskOf = nullptr;
  std::uint64_t _revision = 0;
  mutable std::shared_ptr<CacheSlot> _cacheSlot;
  mutable std::shared_ptr<LayerSlot> _layerSlot;
};

// Ordered children; the last is drawn on top.
class Container : public Node {
 public:
  ~Container() override;
  bool isContainer() const override { return true; }

  NodePtr addChild(NodePtr child);
  NodePtr addChildAt(NodePtr child, std::size_t index);
  // Returns the removed child, or null when it is not a child here.
  NodePtr removeChild(const NodePtr& child);
  NodePtr removeChild(Node* child);
  NodePtr removeChildAt(std::size_t index);
  void removeChildren();
  // Throws std::out_of_range / std::invalid_argument for a bad index or a non-child.
  void setChildIndex(const NodePtr& child, std::size_t index);
  std::size_t getChildIndex(const Node* child) const;
  bool hasChild(const Node* child) const;
  bool contains(const Node* descendant) const;
  NodePtr getChildAt(std::size_t index) const;
  // First child with this instance name, or null.
  NodePtr getChildByName(const std::string& name) const;
  // A child by name, cast to T; null if missing or of another kind.
  template <class T>
  std::shared_ptr<T> child(const std::string& name) const {
    return std::dynamic_pointer_cast<T>(getChildByName(name));
  }
  // Follows a path of instance names ("mcHandAnim/mcHand").
  NodePtr findByPath(const std::string& path) const;
  std::size_t numChildren() const { return _children.size(); }
  const std::vector<NodePtr>& children() const { return _children; }

  bool mouseChildren() const { return _mouseChildren; }
  void setMouseChildren(bool v) { _mouseChildren = v; }

  // Called when the child list changes (clips keep their frame lists in step).
  virtual void onChildrenChanged() {}

 private:
  void adopt(const NodePtr& child);
  std::vector<NodePtr> _children;
  bool _mouseChildren = true;
};

using ContainerPtr = std::shared_ptr<Container>;

// Per-frame values of an animated child; unset values keep what the child has.
struct FrameProps {
  std::optional<double> x{}, y{}, scaleX{}, scaleY{}, rotation{}, alpha{};
};

// A container with numbered frames (from 1). Each frame may hold its own children (frame groups of
// a layout) and animated children get their properties per frame (timeline animation). Children
// added by code stay across frames, above the frame's own.
class Clip : public Container {
 public:
  Clip() = default;

  int currentFrame() const { return _currentFrame; }
  int totalFrames() const { return _totalFrames; }
  bool isPlaying() const { return _playing; }
  bool loops() const { return _loops; }
  void setLoops(bool v) { _loops = v; }

  void gotoAndStop(int frame);
  void gotoAndPlay(int frame);
  void play();
  void stop();
  // One stage frame for a playing clip: next frame; at the last it stops, or wraps when it loops.
  void advance();

  // Layout loading: the children each frame shows.
  void setFrameChildren(std::vector<std::vector<NodePtr>> frames);
  // Layout loading: a child's values on every frame (size = totalFrames).
  void addTrack(NodePtr target, std::vector<FrameProps> perFrame);
  void setTotalFrames(int n);

 private:
  void showFrame(int frame);
  int _currentFrame = 1;
  int _totalFrames = 1;
  bool _playing = false;
  bool _loops = false;
  std::vector<std::vector<NodePtr>> _frameChildren;
  struct Track {
    std::weak_ptr<Node> target;
    std::vector<FrameProps> perFrame;
  };
  std::vector<Track> _tracks;
};

using ClipPtr = std::shared_ptr<Clip>;

}  // namespace rt
