/*
 * Fills a fixed set of tiles from the repository's session records and counts down the time left
 * on those with a video time. A build starts by dropping the listeners, timer and countdown lists
 * of the one before, so a tile does not answer twice to one press. Both the build and the timer
 * tick go through checkExpiry. When that deletes a record, the list is rebuilt inside the call, so
 * the caller must stop at once. Tiles and records keep the same order: tile 1 shows record 0.
 */
#include "app/popup/SessionsPopup.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <string>

#include "app/Application.hpp"
#include "app/data/PopupName.hpp"
#include "app/data/ScreenName.hpp"
#include "app/manager/FamilyDraft.hpp"
#include "app/manager/SessionRepository.hpp"
#include "app/manager/ScreenManager.hpp"
#include "runtime/core/Files.hpp"
#include "runtime/layout/Layout.hpp"
#include "runtime/text/TextField.hpp"
#include "app/base/TimeUtil.hpp"
#include "app/song/VideoConvertionHelper.hpp"

namespace {

// Throws when the layout has no such text field. Calling it from init for each name makes a broken
// layout fail there, not at a later tick.
rt::TextField& field(const rt::Container& tile, const char* name) {
  auto f = std::dynamic_pointer_cast<rt::TextField>(tile.findByPath(name));
  if (!f) throw std::logic_error("tile " + tile.name + " has no text field " + name);
  return *f;
}

// The run of digits that ends a name: 3 for "btnSession3", 0 when there is none.
int trailingNumber(const std::string& name) {
  std::size_t i = name.size();
  while (i > 0 && std::isdigit(static_cast<unsigned char>(name[i - 1]))) --i;
  return i == name.size() ? 0 : std::stoi(name.substr(i));
}

}  // namespace

SessionsPopup::SessionsPopup() : Screen(rt::Layout::load("popup_sessions")->instantiate()) {}

void SessionsPopup::init() {
  Screen::init();
  for (int n = 1; n <= TILES; ++n) {
    auto tile = part<rt::Container>("btnSession" + std::to_string(n));
    for (const char* name : {"txtDate", "txtTime", "txtExpires", "txtExpiresTime"}) field(*tile, name);
    _tiles.push_back(tile);
  }
  _listeners.add(*part("btnOK"), "click", [this](rt::Event&) { app().screen().hidePopup(); });
  _opening = true;
  buildList();
  _opening = false;
}

void SessionsPopup::dispose() {
  Screen::dispose();
  clearList();
}

void SessionsPopup::clearList() {
  _timer.stop();
  _sessions.clear();
  _timerSessions.clear();
  _sessionsTime.clear();
  _tileListeners.clear();
}

void SessionsPopup::buildList() {
  clearList();
  const auto& records = app().repository().sessions();
  std::error_code ec;
  // With an error_code, a missing file gives false instead of an exception.
  const bool videoKept = std::filesystem::is_regular_file(rt::files::resolve(VideoConvertionHelper::VIDEO_PATH), ec);
  for (std::size_t i = 0; i < _tiles.size(); ++i) {
    const auto& tile = _tiles[i];
    if (i >= records.size()) {
      tile->setVisible(false);
      continue;
    }
    const FamilySession& record = *records[i];
    field(*tile, "txtDate").setText(TimeUtil::dateText(record.time));
    // The family whose video the app still keeps plays it from its tile.
    auto play = tile->findByPath("btnPlayVideo");
    const bool playable = record.lastVideo && videoKept;
    play->setVisible(playable);
    if (playable) {
      _tileListeners.add(*play, "click", [this](rt::Event& e) {
        e.stopPropagation();  // not a press on the tile, which opens the family
        app().screen().showPopup(PopupName::VIDEO_PLAY_POPUP);
      });
    }
    field(*tile, "txtTime").setText(TimeUtil::clockText(record.time));
    _tileListeners.add(*tile, "click", [this, pressed = tile.get()](rt::Event&) { onSession(*pressed); });
    tile->setVisible(true);
    bool counts = record.isVideoTimeSet();
    field(*tile, "txtExpires").setVisible(counts);
    field(*tile, "txtExpiresTime").setVisible(counts);
    if (counts) {
      double videoTime = record.videoTime;
      // After false, a nested buildList has already set up the tiles and the timer, or the popup
      // is being replaced. Going on would add listeners a second time.
      if (!checkExpiry(tile, videoTime)) return;
      _timerSessions.push_back(tile);
      _sessionsTime.push_back(videoTime);
    }
    _sessions.push_back(tile);
  }
  if (_timerSessions.empty()) return;
  // The timer holds the popup weakly, so a running countdown does not keep a closed popup alive.
  std::weak_ptr<Screen> weak = weak_from_this();
  _timer.start(1000, true, [weak] {
    if (auto self = weak.lock()) static_cast<SessionsPopup&>(*self).onTick();
  });
}

bool SessionsPopup::checkExpiry(const rt::ContainerPtr& tile, double videoTime) {
  // A video time ahead of now (the clock was set back) counts like one behind, but does not run
  // out: by this clock the video is still to come, and a family is never deleted on a clock's word.
  const double now = TimeUtil::now();
  // With a video time 90,000,000 ms behind now, left is 86,400,000 - 90,000,000 = -3,600,000 and
  // the record goes. The same distance ahead of now also gives a negative left, but the record
  // stays and its text is made from 0.
  double left = DAY - std::abs(videoTime - now);
  if (left < 0 && videoTime <= now) {
    removeExpired(tile);
    return false;
  }
  field(*tile, "txtExpiresTime").setText(TimeUtil::timeParse(std::max(left, 0.0)));
  return true;
}

void SessionsPopup::removeExpired(const rt::ContainerPtr& tile) {
  auto keep = shared_from_this();  // closing drops this popup
  SessionRepository& repository = app().repository();
  // Tile names count from 1 and the repository's records from 0, so "btnSession3" removes record
  // 2.
  repository.removeSession(trailingNumber(tile->name) - 1);
  if (!repository.sessions().empty()) {
    buildList();
    return;
  }
  // The handover to the no-videos popup happens once, however often an empty list is met.
  if (_isNoSessions) return;
  _isNoSessions = true;
  if (!_opening) app().screen().hidePopup();
  app().screen().showPopup(PopupName::NO_VIDEOS_POPUP);
}

void SessionsPopup::onTick() {
  auto keep = shared_from_this();
  // Work on copies: an expiry rebuilds the list, which clears both members while this loop is
  // still reading them.
  auto tiles = _timerSessions;
  auto times = _sessionsTime;
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    if (!tiles[i]->visible()) continue;
    if (!checkExpiry(tiles[i], times[i])) return;
  }
}

void SessionsPopup::onSession(const rt::Node& tile) {
  auto keep = shared_from_this();
  // openSession gets the tile's number counted from 1, unlike removeSession. The draft is switched
  // before the menu screen is shown.
  int number = trailingNumber(tile.name);
  if (number > 0) app().draft().openSession(number);
  app().screen().hidePopup();
  app().screen().showScreen(ScreenName::VIDEO_MENU_SCREEN);
}
