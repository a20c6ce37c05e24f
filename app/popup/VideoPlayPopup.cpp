/*
 * Plays the kept video file through a TvPlayer that lives from init to dispose. Loading waits
 * until the content is on the stage, because the player takes its picture size from the scale in
 * force there.
 */
#include "app/popup/VideoPlayPopup.hpp"

#include "app/Application.hpp"
#include "app/manager/ScreenManager.hpp"
#include "runtime/core/Files.hpp"
#include "runtime/layout/Layout.hpp"
#include "app/song/VideoConvertionHelper.hpp"

VideoPlayPopup::VideoPlayPopup() : Screen(rt::Layout::load("popup_video_play")->instantiate()) {}

void VideoPlayPopup::init() {
  Screen::init();
  _tv = std::make_unique<TvPlayer>(part<rt::Container>("mcScreen"), part("mcPlaySign"), part<rt::Container>("mcProgress"));
  _listeners.add(*part("btnOK"), "click", [](rt::Event&) { Application::instance().screen().hidePopup(); });
  // Opened once shown, at the size the television is shown at.
  _listeners.add(*_content, "addedToStage", [this](rt::Event& e) {
    if (e.target == _content.get()) _tv->load(rt::files::resolve(VideoConvertionHelper::VIDEO_PATH));
  });
}

void VideoPlayPopup::dispose() {
  Screen::dispose();
  // Destroying the player pauses the video.
  _tv.reset();
}
