#include "app/popup/TvPlayer.hpp"

#include <algorithm>
#include <cmath>

#include "runtime/core/Log.hpp"
#include "runtime/display/Shape.hpp"

namespace {
constexpr std::uint32_t kDarkScreen = 0x2E2340;  // the progress bar's track
}  // namespace

TvPlayer::TvPlayer(rt::ContainerPtr screen, rt::NodePtr playSign, rt::ContainerPtr progress)
    : _screen(std::move(screen)), _playSign(std::move(playSign)), _progress(std::move(progress)) {
  _progressFill = _progress->findByPath("mcProgressFill");
  _progress->setMouseEnabled(false);
  _progress->setMouseChildren(false);
  _progress->setVisible(false);
  _playSign->setMouseEnabled(false);
  if (auto sign = std::dynamic_pointer_cast<rt::Container>(_playSign)) sign->setMouseChildren(false);
}

TvPlayer::~TvPlayer() { stop(); }

bool TvPlayer::load(const std::filesystem::path& video) {
  // The picture is decoded at the size the screen shows, not at the video's.
  rt::Rect area = _screen->getBounds();
  rt::Matrix toStage = _screen->globalMatrix();
  double scale = std::hypot(toStage.a, toStage.b);
  int width = std::max(2, static_cast<int>(std::lround(area.width * scale)));
  int height = std::max(2, static_cast<int>(std::lround(area.height * scale)));
  std::string error;
  _player = rt::VideoPlayer::open(video, width, height, &error);
  if (!_player) {
    rt::log("The video cannot be played here:", error);
    _playSign->setVisible(false);
    return false;
  }
  // Centred, its shape kept; the screen's own colour shows beside a picture of another shape.
  const auto& image = _player->image();
  _picture = std::make_shared<rt::Picture>(image, true);
  _picture->setScaleX(1 / scale);
  _picture->setScaleY(1 / scale);
  _picture->setX(area.x + (area.width - image->width() / scale) / 2);
  _picture->setY(area.y + (area.height - image->height() / scale) / 2);
  // A dark screen around a picture of another shape; the screen's corners stay round over it.
  auto screenShape = [&](std::uint32_t rgb) {
    auto shape = std::make_shared<rt::Shape>();
    shape->beginFill(rgb);
    shape->drawRoundRect(area.x, area.y, area.width, area.height, 28);
    shape->endFill();
    _screen->addChild(shape);
    return shape;
  };
  screenShape(kDarkScreen);
  auto corners = screenShape(0xffffff);
  corners->setVisible(false);  // a mask counts as a shape only, drawn or not
  _picture->setMask(corners);
  _screen->addChild(_picture);
  _progress->setVisible(true);
  _listeners.add(*_screen, "click", [this](rt::Event&) { toggle(); });
  _listeners.add(*_player, "change", [this](rt::Event&) { showState(); });
  _listeners.add(*_player, "complete", [this](rt::Event&) { showState(); });
  showState();
  return true;
}

void TvPlayer::stop() {
  if (_player) _player->pause();
}

void TvPlayer::toggle() {
  if (_player->isPlaying()) {
    _player->pause();
  } else {
    _player->play();
  }
}

void TvPlayer::showState() {
  _picture->invalidate();
  _playSign->setVisible(!_player->isPlaying());
  double duration = _player->durationMs();
  _progressFill->setScaleX(duration > 0 ? std::clamp(_player->positionMs() / duration, 0.0, 1.0) : 0);
}
