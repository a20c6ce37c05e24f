#include "screen/SetImageScreen.hpp"

#include <cmath>

#include "Application.hpp"
#include "data/ScreenName.hpp"
#include "manager/FamilyDraft.hpp"
#include "manager/ScreenManager.hpp"
#include "runtime/display/Picture.hpp"
#include "runtime/display/Stage.hpp"
#include "runtime/layout/Layout.hpp"

namespace {

constexpr std::uint32_t WHITE = 0xFFFFFFFF;

bool usableFactor(double f) { return std::isfinite(f) && f > 0; }

}  // namespace

SetImageScreen::SetImageScreen() : Screen(rt::Layout::load("set_photo")->instantiate()) {}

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
  for (const auto& deaf : {std::static_pointer_cast<rt::Container>(_cross), mask}) {
    deaf->setMouseEnabled(false);
    deaf->setMouseChildren(false);
  }
  _cross->gotoAndStop(1);
  _window = mask->getBounds(_content.get());
  _imagePlace->setPosition(_cross->x(), _cross->y());
  if (auto* stage = rt::Stage::current()) stage->setMultitouchMode("gesture");

  if (_photo) attachPhoto(_photo);

  _listeners.add(*_done, "pointerDown", [](rt::Event& e) { e.stopPropagation(); });
  _listeners.add(*_done, "click", [this](rt::Event&) { onDone(); });
}

void SetImageScreen::dispose() {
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
  picture->setPosition(-_photoWidth / 2, -_photoHeight / 2);
  _imageContainer = std::make_shared<rt::Container>();
  _imageContainer->addChild(picture);
  _imagePlace->setPosition(_window.x + _photoWidth / 2, _window.y + _photoHeight / 2);
  _imagePlace->addChild(_imageContainer);
  _dragBounds = boundsFor(_photoWidth, _photoHeight);

  rt::Stage* stage = rt::Stage::current();
  _listeners.add(*_imagePlace, "pointerDown", [this](rt::Event&) {
    _zoomDragTimer.stop();
    _isDragging = true;
    startDrag();
  });
  _listeners.add(*_imagePlace, "pointerOut", [this](rt::Event&) { stopDrag(); });
  _listeners.add(*_imagePlace, "gesturePan", [this](rt::Event& e) { onPan(e); });
  if (stage) {
    _listeners.add(*stage, "pointerUp", [this](rt::Event&) { stopDrag(); });
    _listeners.add(*stage, "gestureZoom", [this](rt::Event& e) { onZoom(e); });
  }
}

rt::Rect SetImageScreen::boundsFor(double width, double height) const {
  double x1 = _window.x + width / 2, y1 = _window.y + height / 2;
  double x2 = x1 + _window.width - width, y2 = y1 + _window.height - height;
  return {std::min(x1, x2), std::min(y1, y2), std::abs(x2 - x1), std::abs(y2 - y1)};
}

void SetImageScreen::keepInBounds() {
  const rt::Rect& b = _dragBounds;
  _imagePlace->setPosition(std::clamp(_imagePlace->x(), b.x, b.right()), std::clamp(_imagePlace->y(), b.y, b.bottom()));
}

void SetImageScreen::startDrag() {
  if (auto* stage = rt::Stage::current()) stage->startDrag(_imagePlace, false, _dragBounds);
}

void SetImageScreen::stopDrag() {
  _isDragging = false;
  _zoomDragTimer.stop();
  if (auto* stage = rt::Stage::current()) stage->stopDrag();
}

void SetImageScreen::onZoom(const rt::Event& e) {
  if (!usableFactor(e.scaleX) || !usableFactor(e.scaleY)) return;
  double f = std::max(e.scaleX, e.scaleY);
  double scale = photoScale();
  double width = _photoWidth * scale, height = _photoHeight * scale;
  // Only a shrinking step may be refused, when it would uncover the window: a photo smaller than
  // the window can still be enlarged.
  if (f < 1 && (width * f < _window.width || height * f < _window.height)) return;
  // Once one pixel of the photo fills the window there is nothing more to see.
  if (f > 1 && scale * f > std::max(_window.width, _window.height)) return;
  _imageContainer->setScale(scale * f);
  _dragBounds = boundsFor(_photoWidth * scale * f, _photoHeight * scale * f);
  rt::Stage* stage = rt::Stage::current();
  if (_isDragging) {
    // A finger holds the photo: it keeps dragging, within the new bounds.
    startDrag();
  } else if (stage && stage->isPointerDown()) {
    // A pinch moves the photo with its first finger for a moment.
    startDrag();
    _zoomDragTimer.start(ZOOM_DRAG_TIME, false, [this] {
      if (auto* s = rt::Stage::current(); s && !_isDragging) s->stopDrag();
    });
  } else {
    // A wheel: no finger to follow.
    keepInBounds();
  }
}

void SetImageScreen::onPan(const rt::Event& e) {
  // Fingers on the screen move the photo by dragging; a pan without them (a wheel or a trackpad)
  // shifts it.
  rt::Stage* stage = rt::Stage::current();
  if (_isDragging || !stage || stage->isPointerDown() || !_imagePlace->parent()) return;
  const rt::Node& space = *_imagePlace->parent();
  rt::Point from = space.globalToLocal({e.stageX, e.stageY});
  rt::Point to = space.globalToLocal({e.stageX + e.offsetX, e.stageY + e.offsetY});
  _imagePlace->setPosition(_imagePlace->x() + to.x - from.x, _imagePlace->y() + to.y - from.y);
  keepInBounds();
}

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
  _isCut = true;
  _done->setMouseEnabled(false);
  stopDrag();
  _cross->gotoAndPlay(1);
  app().draft().setFingerImage(cut());
  _doneTimer.start(DONE_DELAY, false, [this] {
    _done->setMouseEnabled(true);
    app().screen().showScreen(ScreenName::SET_MEMBER_SCREEN);
  });
}
