#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "runtime/core/Device.hpp"
#include "runtime/core/Image.hpp"
#include "runtime/display/Node.hpp"

namespace rt {

enum class Orientation { Portrait, LandscapeRight };
enum class StageQuality { Low, High };

class InputTarget;  // a focusable text field (runtime/text)

// The top of the display tree: the app's root container and, above it, overlays. Holds the
// device screen's size and orientation, the frame rate, quality and the input state (pointers,
// focus, drag, gestures). Every tick of the loop: enterFrame, clip timelines, tweens, one render.
// Its host dispatches "activate" and "deactivate" on it as the app's life changes.
class Stage : public Container {
 public:
  // Screen size in pixels, portrait (as the device reports it upright).
  Stage(int portraitWidth, int portraitHeight);
  ~Stage() override;

  Stage* asStage() override { return this; }

  // Full-screen size as it is now: follows the orientation at once.
  int fullScreenWidth() const;
  int fullScreenHeight() const;
  Orientation orientation() const { return _orientation; }
  void setOrientation(Orientation o);
  // Where system bars and a camera cut-out cover the screen, as it is turned now; LandscapeRight is
  // the device turned a quarter clockwise, so its upright top lies on the right.
  ScreenInsets safeAreaInsets() const;
  // The insets of the upright screen (the device profile's).
  void setSafeAreaInsets(const ScreenInsets& portrait);
  // The device's upright orientation.
  Orientation defaultOrientation() const { return Orientation::Portrait; }

  double frameRate() const;
  void setFrameRate(double fps);
  std::uint32_t color() const { return _color; }
  void setColor(std::uint32_t rgb);
  StageQuality quality() const { return _quality; }
  void setQuality(StageQuality q);
  bool keepAwake() const { return _keepAwake; }
  void setKeepAwake(bool v) { _keepAwake = v; }
  // "gesture" turns two touches into pan and zoom events; anything else leaves them as pointers.
  void setMultitouchMode(const std::string& mode) { _multitouchMode = mode; }

  // Host input, in stage pixels. Pointer events ("pointerOver", "pointerOut", "pointerDown",
  // "pointerUp", "click", "pointerMove") go to the topmost visible, mouse-enabled node there.
  void pointerDown(int id, double x, double y);
  void pointerMove(int id, double x, double y);
  void pointerUp(int id, double x, double y);
  // Gesture events on the node under the point: "gesturePan" (offsetX/offsetY) and "gestureZoom"
  // (scaleX/scaleY factors). Hosts call these for the wheel / Shift+wheel; two touches make them too.
  void gesturePan(double x, double y, double dx, double dy);
  void gestureZoom(double x, double y, double scaleX, double scaleY);
  // Keyboard, into the focused text field.
  void textInput(const std::string& utf8);
  // The focused field handles the key, then a bubbling "keyDown" event (code: the key) leaves it, so a
  // form can answer Enter or Tab; without a focused field the stage itself has the event.
  void keyDown(const std::string& key);  // "Backspace", "Enter", "Escape", "Left", "Up", "Tab", "BackTab", "Plus"...

  // Focus of input text fields; setFocus(nullptr) clears it.
  // The focused field while it lives and stays on this stage.
  InputTarget* focus() const;
  void setFocus(InputTarget* target);

  // Whether a mouse button or a touch is down: a zoom gesture then comes from fingers on the
  // screen, otherwise from a wheel.
  bool isPointerDown() const;

  // Drag: the node follows the pointer, its position kept inside bounds (parent coordinates).
  void startDrag(const NodePtr& node, bool lockCenter, std::optional<Rect> bounds);
  void stopDrag();

  // One tick: enterFrame to every node listening, playing clips advance, tweens step, then
  // exitFrame to every node listening, with the stage as it will be drawn. The stage
  // installs tick-then-render as the loop's frame handler when it is made; a host may replace it.
  void tick();
  // Renders the whole stage at its full-screen size.
  const Image& render();
  // Renders the whole stage scaled to the target's size: a window smaller than the device's screen
  // is drawn at its own size, with no full-size picture kept (artwork is rasterised for that scale too).
  void render(Image& target);
  // Whether anything drawn (tree, size, orientation, colour, quality) changed since the last render,
  // so a host can leave an idle screen undrawn.
  bool changedSinceRender() const;
  // The last rendered picture (render() first if none yet).
  const Image& picture();

  struct Impl;

 private:
  void updateOver(int id, Node* now);
  void updateGesture();
  void followDrag();
  Orientation _orientation = Orientation::Portrait;
  int _portraitWidth, _portraitHeight;
  ScreenInsets _portraitInsets;
  std::uint32_t _color = 0xFFFFFF;
  StageQuality _quality = StageQuality::High;
  bool _keepAwake = false;
  std::string _multitouchMode = "none";
  InputTarget* _focus = nullptr;
  std::unique_ptr<Impl> _impl;
};

// Something the stage can give keyboard focus to (input text fields).
class InputTarget {
 public:
  virtual ~InputTarget() = default;
  virtual Node& focusNode() = 0;
  virtual void onFocusIn() = 0;
  virtual void onFocusOut() = 0;
  virtual void onTextInput(const std::string& utf8) = 0;
  virtual void onKeyDown(const std::string& key) = 0;
  // A pointer down on a target that does not accept focus clears the focus instead.
  virtual bool acceptsFocus() const { return true; }
};

// Draws a node (and its subtree) into an image through a transform, with or without smoothing.
// Used for the video frame buffer and for cutting photos.
void drawNode(const Node& node, Image& target, const Matrix& transform, bool smoothing, bool clear = false);

}  // namespace rt
