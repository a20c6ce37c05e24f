#pragma once
#include <filesystem>
#include <memory>

#include "runtime/core/Events.hpp"
#include "runtime/display/Node.hpp"
#include "runtime/display/Picture.hpp"
#include "runtime/media/VideoPlayer.hpp"

// A made video played on a popup's television: its picture over the screen's artwork, the play sign
// over it while paused, a bar filling as it plays. Pressing the screen plays and pauses it. Starts
// paused on the first picture; a video that cannot be read leaves the artwork as it is.
class TvPlayer {
 public:
  // screen: the television's screen (its artwork's bounds are where the picture goes); playSign and
  // progress sit above it, progress holding "mcProgressFill", the part that fills.
  TvPlayer(rt::ContainerPtr screen, rt::NodePtr playSign, rt::ContainerPtr progress);
  ~TvPlayer();
  TvPlayer(const TvPlayer&) = delete;
  TvPlayer& operator=(const TvPlayer&) = delete;

  // Opens the video at the size the screen is shown at; false (and the television as drawn) when it
  // cannot be played.
  bool load(const std::filesystem::path& video);
  void stop();

 private:
  void toggle();
  void showState();

  rt::ContainerPtr _screen;
  rt::NodePtr _playSign, _progressFill;
  rt::ContainerPtr _progress;
  std::shared_ptr<rt::VideoPlayer> _player;
  std::shared_ptr<rt::Picture> _picture;
  rt::Listeners _listeners;
};
