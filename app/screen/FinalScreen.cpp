#include "app/screen/FinalScreen.hpp"

#include <algorithm>
#include <cmath>

#include "app/Application.hpp"
#include "app/data/PopupName.hpp"
#include "app/data/ScreenName.hpp"
#include "app/manager/AppSizeManager.hpp"
#include "app/manager/FamilyDraft.hpp"
#include "app/manager/ScreenManager.hpp"
#include "app/manager/SessionRepository.hpp"
#include "runtime/core/Log.hpp"
#include "runtime/display/Picture.hpp"
#include "runtime/display/Shape.hpp"
#include "runtime/display/Stage.hpp"
#include "runtime/layout/Layout.hpp"
#include "app/utils/PlatformCheckHelper.hpp"
#include "app/song/VideoConvertionHelper.hpp"

FinalScreen::FinalScreen() : Screen(rt::Layout::load("final")->instantiate()) {}

void FinalScreen::init() {
  Screen::init();
  app().sizeManager().setLandscapeSize();
  _handAnim = part<rt::Clip>("mcHandAnim");
  _hand = part<rt::Clip>("mcHandAnim/mcHand/mcHand");
  _background = part<rt::Clip>("mcBackground");
  _handAnim->gotoAndStop(1);
  // The family as it is now is what this video shows and sings.
  const Family& family = app().draft().family();
  _hand->gotoAndStop(std::max(1, family.hand));
  _background->gotoAndStop(std::max(1, family.background));
  // The opening title and the goodbye wait, unseen, for the song.
  _title = part<rt::Clip>("mcHandAnim/mcTitle");
  _ending = part<rt::Clip>("mcHandAnim/mcEnding");
  _title->gotoAndStop(1);
  _ending->gotoAndStop(1);
  _listeners.add(*_content, "addedToStage", [this](rt::Event& e) {
    if (e.target == _content.get()) onAddedToStage();
  });
  for (int n = 1; n <= NUM_FINGERS; ++n) {
    auto holder = part<rt::Container>("mcHandAnim/mcHand/mcFingerImage" + std::to_string(n));
    auto icon = part<rt::Clip>("mcHandAnim/mcHand/mcFingerIcon" + std::to_string(n));
    holder->setMouseEnabled(false);
    icon->setVisible(false);
    icon->setMouseEnabled(false);
    _fingerImages.push_back(holder);
    _fingerIcons.push_back(icon);
  }
  for (int n = 1; n <= NUM_FINGERS; ++n) {
    if (family.finger(n).photo) placeFinger(n, family.finger(n));
  }

  std::weak_ptr<Screen> weak = weak_from_this();
  auto bind = [weak](void (FinalScreen::*fn)()) {
    return [weak, fn] {
      if (auto s = weak.lock()) (static_cast<FinalScreen*>(s.get())->*fn)();
    };
  };
  app().videoHelper().init(family, TOTAL_ANIM_FRAMES, bind(&FinalScreen::onAudioReady), bind(&FinalScreen::onHandAnim),
                           bind(&FinalScreen::onZoomAnim), bind(&FinalScreen::onRepeatAnim),
                           bind(&FinalScreen::onVideoStart), bind(&FinalScreen::onVideoFinish),
                           bind(&FinalScreen::onVideoEncoded), bind(&FinalScreen::onVideoFailed));
  app().screen().hidePopup();
}

void FinalScreen::placeFinger(int fingerNum, const Finger& finger) {
  const auto index = static_cast<std::size_t>(fingerNum - 1);
  const rt::ImagePtr& photo = finger.photo;
  auto holder = _fingerImages[index];
  auto place = std::dynamic_pointer_cast<rt::Container>(holder->getChildByName("mcImagePlace"));
  auto mask = holder->getChildByName("mcImageMask");
  if (!place || !mask) return;

  auto picture = std::make_shared<rt::Picture>(photo, true);
  picture->setPosition(-photo->width() / 2.0, -photo->height() / 2.0);
  place->addChild(picture);
  if (place->width() < place->height()) {
    place->setWidth(MASK_SIZE);
    place->setScaleY(place->scaleX());
  } else {
    place->setHeight(MASK_SIZE);
    place->setScaleX(place->scaleY());
  }
  place->setCacheAsBitmap(true);
  place->setMask(mask);

  // Flatten the masked photo into one picture, so no mask is worked out while filming. The picture
  // is centred on the holder and holds no more than the mask shows: a photo of extreme shape
  // reaches far past it.
  rt::Rect shown = mask->getBounds(holder.get());
  double shownW = 2 * std::max(-shown.x, shown.right()), shownH = 2 * std::max(-shown.y, shown.bottom());
  int w = static_cast<int>(std::min(holder->width(), std::ceil(shownW)));
  int h = static_cast<int>(std::min(holder->height(), std::ceil(shownH)));
  if (w > 0 && h > 0) {
    auto snapshot = std::make_shared<rt::Image>(w, h, true);
    rt::drawNode(*holder, *snapshot, rt::Matrix::translate(w / 2.0, h / 2.0), true, true);
    auto flat = std::make_shared<rt::Picture>(snapshot, true);
    flat->setPosition(-w / 2.0, -h / 2.0);
    holder->removeChild(place);
    holder->removeChild(mask);
    holder->addChild(flat);
  }

  auto icon = _fingerIcons[index];
  icon->gotoAndStop(finger.member);
  icon->setVisible(true);
  if (auto dance = std::dynamic_pointer_cast<rt::Clip>(icon->getChildByName("mcDance"))) dance->gotoAndStop(1);

  rt::Matrix toContent = holder->globalMatrix().then(_content->globalMatrix().inverted());
  rt::Point origin = toContent.apply({0, 0});
  _fingerPositions[index] = rt::Point{origin.x - 50, origin.y + 50};
}

void FinalScreen::onAddedToStage() {
  rt::Stage* stage = _content->stage();
  if (!stage) return;
  stage->setQuality(rt::StageQuality::Low);
  if (app().platform().isPhone()) {
    double parentScale = _content->parent() ? _content->parent()->scaleX() : 1;
    _handAnim->setX((stage->fullScreenHeight() * 0.5 + 50) / parentScale);
  }
}

void FinalScreen::later(double ms, std::function<void(FinalScreen&)> fn) {
  std::erase_if(_timers, [](const rt::Timer& t) { return !t.running(); });
  std::weak_ptr<Screen> weak = weak_from_this();
  _timers.push_back(rt::Timer::once(ms, [weak, fn = std::move(fn)] {
    if (auto s = weak.lock()) fn(static_cast<FinalScreen&>(*s));
  }));
}

void FinalScreen::onAudioReady() { app().videoHelper().recordVideo(); }

void FinalScreen::onHandAnim() {
  _handAnim->play();
  if (++_numLines > 2 * NUM_FINGERS) _ending->gotoAndPlay(1);
}

void FinalScreen::playHandLater() {
  later(HAND_START_DELAY, [](FinalScreen& s) { s._handAnim->play(); });
}

void FinalScreen::onRepeatAnim() { playHandLater(); }

void FinalScreen::onVideoStart() {
  _title->gotoAndPlay(1);
  playHandLater();
}

void FinalScreen::onZoomAnim() {
  // The counter still at 5: the pass has not closed, so no finger is answering.
  if (_numHandWaves >= NUM_FINGERS) return;
  // The answer began on the sound track this long ago: its zoom and what follows keep to it.
  const double late = app().videoHelper().songLateMs();
  const std::optional<rt::Point> point = _fingerPositions[static_cast<std::size_t>(_numHandWaves)];
  ++_numHandWaves;
  if (_numHandWaves == NUM_FINGERS) {
    later(FINGER_SING_TIME - late, [](FinalScreen& s) {
      s._handAnim->play();
      s._numHandWaves = 0;
    });
  }
  // A finger without a photo has no zoom point; the answer still counts, so the others keep theirs.
  if (!point) return;
  _curFingerPos = *point;
  _handAnim->gotoAndStop(1);
  startDance(static_cast<std::size_t>(_numHandWaves - 1));
  later(FINGER_ZOOM_TIME - late, [](FinalScreen& s) { s.setHandAlpha(0.5); });
  later(FINGER_SING_TIME - FINGER_ZOOM_TIME - late, [](FinalScreen& s) { s.zoomOut(); });
  _zoom.zoomImage(_content, _curFingerPos, FINGER_ZOOM_TIME / 1000, true, late);
}

// The dance loops on the song's beat (four beats) from the answer's first; as the view zooms out
// it finishes its bar, which ends at rest, with the answer.
void FinalScreen::startDance(std::size_t index) {
  _dance = std::dynamic_pointer_cast<rt::Clip>(_fingerIcons[index]->getChildByName("mcDance"));
  if (!_dance) return;
  _dance->setLoops(true);
  _dance->gotoAndPlay(1);
}

void FinalScreen::zoomOut() {
  if (_dance) _dance->setLoops(false);
  later(FINGER_ZOOM_TIME, [](FinalScreen& s) { s.setHandAlpha(1); });
  _zoom.zoomImage(_content, _curFingerPos, FINGER_ZOOM_TIME / 1000, false);
}

// Dimmed parts are darkened, not made see-through: the sky never shows through the palm, and a
// dimmed finger is the same picture, fainter.
void FinalScreen::setHandAlpha(double alpha) {
  if (_fingerImages.empty()) return;
  auto dim = [](rt::Node& part, double brightness) {
    rt::ColorTransform ct;
    ct.redMultiplier = ct.greenMultiplier = ct.blueMultiplier = brightness;
    part.setColorTransform(ct);
  };
  dim(*_hand, alpha);
  for (auto& icon : _fingerIcons) dim(*icon, alpha);
  for (auto& holder : _fingerImages) dim(*holder, alpha);
  if (_numHandWaves == 0 || alpha == 1) return;
  auto k = static_cast<std::size_t>(_numHandWaves - 1);
  dim(*_fingerIcons[k], 1);
  dim(*_fingerImages[k], 1);
}

void FinalScreen::onVideoFinish() {
  if (_overlay) return;
  rt::Stage* stage = _content->stage();
  if (!stage) return;
  _overlay = std::make_shared<rt::Container>();
  auto dim = std::make_shared<rt::Shape>();
  dim->beginFill(0x000000, 0.5);
  dim->drawRect(0, 0, stage->fullScreenWidth(), stage->fullScreenHeight());
  dim->endFill();
  _overlay->addChild(dim);
  // The animation is drawn around its own origin; its document only frames it for the editor.
  auto saving = std::dynamic_pointer_cast<rt::Clip>(rt::Layout::load("saving")->instantiate()->findByPath("mcSavingAnim"));
  if (saving) {
    saving->setPosition(stage->fullScreenWidth() * 0.5, stage->fullScreenHeight() * 0.5);
    saving->play();
    _overlay->addChild(saving);
  }
  stage->addChild(_overlay);
}

void FinalScreen::hideOverlay() {
  if (_overlay && _overlay->parent()) _overlay->parent()->removeChild(_overlay.get());
  _overlay.reset();
}

void FinalScreen::onVideoEncoded() {
  std::weak_ptr<Screen> weak = weak_from_this();
  app().videoHelper().saveVideoToFile([weak](const std::string& path) {
    if (auto s = weak.lock()) static_cast<FinalScreen&>(*s).onVideoSaved(path);
  });
}

void FinalScreen::onVideoSaved(const std::string& path) {
  rt::log("onVideoSaved: ", path);
  app().draft().setSavedVideoURL(path);
  app().repository().setLastVideoOfCurrent();
  backToVideoMenu();
  app().screen().showPopup(PopupName::VIDEO_READY_POPUP);
}

// A failed recording leaves the same way as a saved one, so the user is never left on this screen,
// and says so; the family and the video made before are as they were.
void FinalScreen::onVideoFailed() {
  backToVideoMenu();
  app().screen().showPopup(PopupName::VIDEO_NOT_SAVED_POPUP);
}

void FinalScreen::backToVideoMenu() {
  hideOverlay();
  app().screen().hidePopup();
  app().sizeManager().setPortraiteSize();
  app().screen().showScreen(ScreenName::VIDEO_MENU_SCREEN);
}

void FinalScreen::dispose() {
  Screen::dispose();
  if (rt::Stage* stage = _content->stage()) stage->setQuality(rt::StageQuality::High);
  _fingerImages.clear();
  _fingerIcons.clear();
}
