#pragma once
#include <memory>

#include "abstract/Screen.hpp"
#include "runtime/core/Image.hpp"
#include "runtime/core/Loop.hpp"
#include "runtime/display/Geometry.hpp"

// Framing: the picked photo is moved and scaled behind a fixed window; Done cuts what the window
// shows as the finger's photo, at the window's size, and the member choice follows.
class SetImageScreen : public Screen {
 public:
  // After a zoom step made by fingers, the photo follows the first finger this long.
  static constexpr double ZOOM_DRAG_TIME = 200;
  static constexpr double DONE_DELAY = 500;

  // The framing screen for a photo just picked, ready to be shown.
  static std::shared_ptr<IScreen> framing(rt::ImagePtr photo);

  SetImageScreen();
  void init() override;
  void dispose() override;

  // The photo being framed, as it was picked.
  const rt::ImagePtr& photo() const { return _photo; }
  // The window, in layout coordinates.
  const rt::Rect& window() const { return _window; }
  // Where the photo's centre (the position of mcImagePlace) may go, for its displayed size.
  const rt::Rect& dragBounds() const { return _dragBounds; }
  bool isDragging() const { return _isDragging; }
  // The scale of the photo: one design unit per pixel at 1.
  double photoScale() const;

 private:
  void attachPhoto(const rt::ImagePtr& photo);
  void startDrag();
  void stopDrag();
  void onZoom(const rt::Event& e);
  void onPan(const rt::Event& e);
  void onDone();
  // The framed photo: exactly what the window shows, one pixel per design unit.
  rt::ImagePtr cut() const;
  rt::Rect boundsFor(double width, double height) const;
  void keepInBounds();

  rt::ImagePtr _photo;
  rt::ContainerPtr _imagePlace;
  rt::ContainerPtr _imageContainer;
  std::shared_ptr<rt::Clip> _cross;
  rt::NodePtr _done;
  rt::Rect _window;
  double _photoWidth = 0, _photoHeight = 0;
  rt::Rect _dragBounds;
  bool _isDragging = false;
  bool _isCut = false;
  rt::Timer _zoomDragTimer;
  rt::Timer _doneTimer;
};
