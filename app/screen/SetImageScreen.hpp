#pragma once
#include <memory>
#include <vector>

#include "app/abstract/Screen.hpp"
#include "runtime/core/Image.hpp"
#include "runtime/core/Loop.hpp"
#include "runtime/display/Geometry.hpp"
#include "runtime/photo/FaceFinder.hpp"

// Framing: the picked photo is moved and scaled behind a fixed window; Done cuts what the window
// shows as the finger's photo, at the window's size, and the member choice follows. The photo opens
// with its largest face centred in the window, or covering the window, centred; the search for faces
// runs while the screen shows, and its answer moves the photo only while the parent has not.
class SetImageScreen : public Screen {
 public:
  // After a zoom step made by fingers, the photo follows the first finger this long.
  static constexpr double ZOOM_DRAG_TIME = 200;
  static constexpr double DONE_DELAY = 500;
  // The opening framing: a face takes this share of the window's height.
  static constexpr double FACE_SHARE = 0.7;
  // Two taps on the photo this close in time and place bring back the opening framing.
  static constexpr double DOUBLE_TAP_TIME = 400;
  static constexpr double DOUBLE_TAP_DISTANCE = 12;
  // Keys: +/- zoom by a wheel notch's factor, arrows move the photo by this many design units.
  static constexpr double KEY_ZOOM = 1.1;
  static constexpr double KEY_NUDGE = 10;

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
  // The face the photo opens on (forehead to chin, in photo pixels); empty while none is known.
  const rt::Rect& face() const { return _face; }

 private:
  void attachPhoto(const rt::ImagePtr& photo);
  void startDrag();
  void stopDrag();
  void onZoom(const rt::Event& e);
  void zoomBy(double f);
  void onFaces(const std::vector<rt::Rect>& faces);
  void openFraming();
  // The smallest scale that covers the window, and the largest the zoom goes to.
  double coverScale() const;
  double maxScale() const;
  void onTap(const rt::Event& e);
  void onKey(const rt::Event& e);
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
  std::unique_ptr<rt::FaceFinder> _faceFinder;
  rt::Rect _face;
  bool _touched = false;  // moved or scaled by the parent since it opened
  rt::Point _pressedAt, _pressedPlace;  // where the pointer went down (stage) and the photo then was
  bool _pressIsTap = false;  // no zoom since the press
  double _lastTapTime = -1;
  rt::Point _lastTapAt;
  rt::Timer _zoomDragTimer;
  rt::Timer _doneTimer;
};
