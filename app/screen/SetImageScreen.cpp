/*
 * Lets the parent place a photo behind a window by drag, pinch, wheel, key or double tap, then
 * cuts out what the window shows as the finger's image. _imagePlace holds the position and
 * _imageContainer inside it the scale, so a new scale needs new _dragBounds before the position is
 * limited again. A face found in the photo sets the opening view, unless the parent has already
 * moved or zoomed it. Done sets _isCut, after which keys and late faces change nothing.
 */
#include "app/screen/SetImageScreen.hpp"

#include <cmath>

#include "app/Application.hpp"
#include "app/data/ScreenName.hpp"
#include "app/manager/FamilyDraft.hpp"
#include "app/manager/ScreenManager.hpp"
#include "runtime/core/Log.hpp"
#include "runtime/display/Picture.hpp"
#include "runtime/display/Stage.hpp"
#include "runtime/layout/Layout.hpp"

namespace {

constexpr std::uint32_t WHITE = 0xFFFFFFFF;

// Scale factors multiply up, so a single zero, negative, infinite or NaN one would spoil the scale
// for good.
bool usableFactor(double f) { return std::isfinite(f) && f > 0; }

}  // namespace

SetImageScreen::SetImageScreen() : Screen(rt::Layout::load("set_photo")->instantiate()) {}

// The photo must be in place before init, which attaches it. The cast relies on SET_PHOTO_SCREEN
// making a SetImageScreen.
std::shared_ptr<IScreen> SetImageScreen::framing(rt::ImagePtr photo) {
  auto screen = std::static_pointer_cast<SetImageScreen>(ScreenName::SET_PHOTO_SCREEN->make());
  screen->_photo = std::move(photo);
  return screen;
}

double SetImageScreen::photoScale() const { return _imageContainer ? _imageContainer->scaleX() : 1; }

void SetImageScreen::init() {
  Screen::init();
  _imagePlace = part<rt::Container>("mcImagePlace");
  _cross = part<rt::Clip>("mcCross");
  _done = part("btnDone");
  auto mask = part<rt::Container>("mcImageMask");
  // The cross and the mask let presses through to the photo.
  for (const auto& deaf : {std::static_pointer_cast<rt::Container>(_cross), mask}) {
    deaf->setMouseEnabled(false);
    deaf->setMouseChildren(false);
  }
  _cross->gotoAndStop(1);
  // Measured before the photo is attached, as the opening scale and bounds are worked out from it.
  _window = mask->getBounds(_content.get());
  _imagePlace->setPosition(_cross->x(), _cross->y());
  if (auto* s = stage()) s->setMultitouchMode("gesture");

  if (_photo) attachPhoto(_photo);

  _listeners.add(*_done, "pointerDown", [](rt::Event& e) { e.stopPropagation(); });
  _listeners.add(*_done, "click", [this](rt::Event&) { onDone(); });
}

void SetImageScreen::dispose() {
  // The finder's callback uses a bare this, so the finder goes first.
  _faceFinder.reset();
  _zoomDragTimer.stop();
  _doneTimer.stop();
  if (_isDragging) stopDrag();
  Screen::dispose();
}

void SetImageScreen::attachPhoto(const rt::ImagePtr& photo) {
  _photoWidth = photo->width();
  _photoHeight = photo->height();
  // Half sizes stay fractional: an odd or huge photo keeps its exact centre.
  auto picture = std::make_shared<rt::Picture>(photo, true);
  // Puts the photo's centre on the container's origin: scaling leaves the centre where it is, and
  // the position of _imagePlace is the position of that centre.
  picture->setPosition(-_photoWidth / 2, -_photoHeight / 2);
  _imageContainer = std::make_shared<rt::Container>();
  _imageContainer->addChild(picture);
  _imagePlace->addChild(_imageContainer);
  // Sets the scale and _dragBounds that the handlers below depend on.
  openFraming();

  rt::Stage* stage = this->stage();
  _listeners.add(*_imagePlace, "pointerDown", [this](rt::Event& e) {
    // A timer left from a pinch has no say over the drag that starts here.
    _zoomDragTimer.stop();
    _isDragging = true;
    _pressedAt = {e.stageX, e.stageY};
    _pressIsTap = true;
    _pressedPlace = {_imagePlace->x(), _imagePlace->y()};
    startDrag();
  });
  _listeners.add(*_imagePlace, "click", [this](rt::Event& e) { onTap(e); });
  _listeners.add(*_imagePlace, "pointerOut", [this](rt::Event&) { stopDrag(); });
  _listeners.add(*_imagePlace, "gesturePan", [this](rt::Event& e) { onPan(e); });
  if (stage) {
    _listeners.add(*stage, "pointerUp", [this](rt::Event&) { stopDrag(); });
    _listeners.add(*stage, "gestureZoom", [this](rt::Event& e) { onZoom(e); });
    _listeners.add(*stage, "keyDown", [this](rt::Event& e) { onKey(e); });
  }
  // Started last, because its answer may reframe the photo and needs the container in place.
  _faceFinder = std::make_unique<rt::FaceFinder>();
  _faceFinder->find(photo, [this](const std::vector<rt::Rect>& faces) { onFaces(faces); });
}

// The smallest scale at which the photo fills the window both ways. A 1000 by 500 photo in a 400
// by 400 window gives 0.4 and 0.8; the larger wins, and the photo becomes 800 by 400. A 100 by 100
// photo would need 4, and the spare pixels raise that to 400 / 98, about 4.08.
double SetImageScreen::coverScale() const {
  double s = std::max(_window.width / _photoWidth, _window.height / _photoHeight);
  // Enlarged, a photo's outermost pixels are drawn blended with what lies past them: one more photo
  // pixel on each side keeps that blend out of the window.
  if (s > 1 && _photoWidth > 2 && _photoHeight > 2)
    s = std::max(_window.width / (_photoWidth - 2), _window.height / (_photoHeight - 2));
  // Not a hair short of the window on either side.
  while (_photoWidth * s < _window.width || _photoHeight * s < _window.height) s = std::nextafter(s, INFINITY);
  return s;
}

// Once one pixel of the photo fills the window there is nothing more to see.
double SetImageScreen::maxScale() const { return std::max(_window.width, _window.height); }

void SetImageScreen::openFraming() {
  double scale = coverScale();
  rt::Point at{_photoWidth / 2, _photoHeight / 2};  // the photo's point for the window's centre
  if (!_face.empty()) {
    // Sizes the face to FACE_SHARE of the window's height, limited by maxScale. The covering scale
    // is applied last, so it wins over both.
    scale = std::max(std::min(FACE_SHARE * _window.height / _face.height, maxScale()), scale);
    at = {_face.x + _face.width / 2, _face.y + _face.height / 2};
  }
  _imageContainer->setScale(scale);
  _dragBounds = boundsFor(_photoWidth * scale, _photoHeight * scale);
  // Brings the chosen point to the window's centre. For a photo 1000 wide at scale 0.8 and a
  // window from 0 to 400, a face centred at 700 puts the photo's centre at 200 - 200 * 0.8 = 40.
  // One at 900 would give -120, which keepInBounds raises to 0.
  _imagePlace->setPosition(_window.x + _window.width / 2 - (at.x - _photoWidth / 2) * scale,
                           _window.y + _window.height / 2 - (at.y - _photoHeight / 2) * scale);
  keepInBounds();
  // This view is not the parent's own, so a face found later may still replace it.
  _touched = false;
}

void SetImageScreen::onFaces(const std::vector<rt::Rect>& faces) {
  rt::log("SetImageScreen - faces:", faces.size());
  if (faces.empty()) return;
  // Only the first face counts. It is kept even when the view is left alone, so a later double tap
  // frames it.
  _face = faces.front();
  if (!_touched && !_isDragging && !_isCut) openFraming();
}

// The first tap is remembered by time and place; a second one soon enough and near enough restores
// the opening view. A late or distant tap counts as a new first one, and -1 means that none is
// waiting.
void SetImageScreen::onTap(const rt::Event& e) {
  rt::Point at{e.stageX, e.stageY};
  auto near = [](rt::Point a, rt::Point b) { return std::hypot(a.x - b.x, a.y - b.y) <= DOUBLE_TAP_DISTANCE; };
  double now = rt::loop().now();
  if (!_pressIsTap || !near(at, _pressedAt)) {
    _lastTapTime = -1;  // the end of a drag or of a pinch
  } else if (_lastTapTime >= 0 && now - _lastTapTime <= DOUBLE_TAP_TIME && near(at, _lastTapAt)) {
    _lastTapTime = -1;
    // Ends the drag before reframing, since stopDrag may set _touched and openFraming has to clear
    // it.
    stopDrag();
    openFraming();
  } else {
    _lastTapTime = now;
    _lastTapAt = at;
  }
}

void SetImageScreen::onKey(const rt::Event& e) {
  if (_isCut) return;
  if (e.code == "Plus" || e.code == "Minus") {
    // Minus uses the inverse factor, so it takes back one Plus.
    zoomBy(e.code == "Plus" ? KEY_ZOOM : 1 / KEY_ZOOM);
    return;
  }
  double dx = e.code == "Left" ? -KEY_NUDGE : e.code == "Right" ? KEY_NUDGE : 0;
  double dy = e.code == "Up" ? -KEY_NUDGE : e.code == "Down" ? KEY_NUDGE : 0;
  if (dx == 0 && dy == 0) return;
  _touched = true;
  _imagePlace->setPosition(_imagePlace->x() + dx, _imagePlace->y() + dy);
  keepInBounds();
}

// The range allowed for the photo's centre. With a window from 0 to 400 and a photo 800 wide, x1
// is 400 and x2 is 0, so the centre may run from 0 to 400 and the window stays covered. A photo
// 200 wide gives 100 to 300, which keeps it inside the window. Taking the minimum and the absolute
// difference serves both cases.
rt::Rect SetImageScreen::boundsFor(double width, double height) const {
  double x1 = _window.x + width / 2, y1 = _window.y + height / 2;
  double x2 = x1 + _window.width - width, y2 = y1 + _window.height - height;
  return {std::min(x1, x2), std::min(y1, y2), std::abs(x2 - x1), std::abs(y2 - y1)};
}

void SetImageScreen::keepInBounds() {
  const rt::Rect& b = _dragBounds;
  // std::clamp needs its lower limit no greater than its upper one; the absolute sizes from
  // boundsFor ensure that.
  _imagePlace->setPosition(std::clamp(_imagePlace->x(), b.x, b.right()), std::clamp(_imagePlace->y(), b.y, b.bottom()));
}

void SetImageScreen::startDrag() {
  if (auto* s = stage()) s->startDrag(_imagePlace, false, _dragBounds);
}

void SetImageScreen::stopDrag() {
  // Compared while _isDragging is still set: a press that moved nothing does not count as the
  // parent's framing.
  if (_isDragging && (_imagePlace->x() != _pressedPlace.x || _imagePlace->y() != _pressedPlace.y)) _touched = true;
  _isDragging = false;
  _zoomDragTimer.stop();
  if (auto* s = stage()) s->stopDrag();
}

void SetImageScreen::onZoom(const rt::Event& e) {
  if (!usableFactor(e.scaleX) || !usableFactor(e.scaleY)) return;
  // An uneven pinch follows its larger factor.
  zoomBy(std::max(e.scaleX, e.scaleY));
}

void SetImageScreen::zoomBy(double f) {
  double scale = photoScale();
  double width = _photoWidth * scale, height = _photoHeight * scale;
  // Only a shrinking step may be refused, when it would uncover the window: a photo smaller than
  // the window can still be enlarged.
  if (f < 1 && (width * f < _window.width || height * f < _window.height)) return;
  // A step past the limit is refused whole, not shortened.
  if (f > 1 && scale * f > maxScale()) return;
  _touched = true;
  // The click that ends a pinch must not pass for a tap.
  _pressIsTap = false;
  _imageContainer->setScale(scale * f);
  _dragBounds = boundsFor(_photoWidth * scale * f, _photoHeight * scale * f);
  rt::Stage* stage = this->stage();
  if (_isDragging) {
    // A finger holds the photo: it keeps dragging, within the new bounds.
    startDrag();
  } else if (stage && stage->isPointerDown()) {
    // A pinch moves the photo with its first finger for a moment.
    startDrag();
    // If a press has begun a drag of its own meanwhile, the timer leaves it running.
    _zoomDragTimer.start(ZOOM_DRAG_TIME, false, [this] {
      if (auto* s = this->stage(); s && !_isDragging) s->stopDrag();
    });
  } else {
    // A wheel or a key: no finger to follow; what lies at the window's centre stays there.
    double cx = _window.x + _window.width / 2, cy = _window.y + _window.height / 2;
    // Scales the distance from the window's centre: with the centre at 200, the photo at 300 and a
    // factor of 2, the photo moves to 400.
    _imagePlace->setPosition(cx - (cx - _imagePlace->x()) * f, cy - (cy - _imagePlace->y()) * f);
    keepInBounds();
  }
}

void SetImageScreen::onPan(const rt::Event& e) {
  // Fingers on the screen move the photo by dragging; a pan without them (a wheel or a trackpad)
  // shifts it.
  rt::Stage* stage = this->stage();
  if (_isDragging || !stage || stage->isPointerDown() || !_imagePlace->parent()) return;
  _touched = true;
  const rt::Node& space = *_imagePlace->parent();
  // Converting two points and subtracting them cancels the parent's own position, leaving the
  // shift in its units.
  rt::Point from = space.globalToLocal({e.stageX, e.stageY});
  rt::Point to = space.globalToLocal({e.stageX + e.offsetX, e.stageY + e.offsetY});
  _imagePlace->setPosition(_imagePlace->x() + to.x - from.x, _imagePlace->y() + to.y - from.y);
  keepInBounds();
}

// Draws the photo into a new image of the window's size, moved so that the window's corner becomes
// 0, 0. The size drops fractions of a unit, and white remains wherever the photo does not paint,
// or everywhere without a photo.
rt::ImagePtr SetImageScreen::cut() const {
  auto framed = std::make_shared<rt::Image>(static_cast<int>(_window.width), static_cast<int>(_window.height), true,
                                            WHITE);
  if (_imageContainer) {
    rt::Matrix shift = rt::Matrix::translate(_imagePlace->x() - _window.x, _imagePlace->y() - _window.y);
    rt::drawNode(*_imagePlace, *framed, shift, true);
  }
  return framed;
}

void SetImageScreen::onDone() {
  if (_isCut) return;
  // Set before anything else, so a second click cannot cut again or restart the delay.
  _isCut = true;
  _done->setMouseEnabled(false);
  stopDrag();
  _cross->gotoAndPlay(1);
  app().draft().setFingerImage(cut());
  // The image is already in the draft; the delay only gives the cross time to play before the
  // member screen opens.
  _doneTimer.start(DONE_DELAY, false, [this] {
    _done->setMouseEnabled(true);
    app().screen().showScreen(ScreenName::SET_MEMBER_SCREEN);
  });
}
