#pragma once
#include <memory>

#include "app/abstract/Screen.hpp"
#include "app/popup/TvPlayer.hpp"

// A saved family's last video, played on a television over the saved list: it starts paused, pressing
// the television plays it, OK stops it and goes back to the list.
class VideoPlayPopup : public Screen {
 public:
  VideoPlayPopup();
  void init() override;
  void dispose() override;

 private:
  std::unique_ptr<TvPlayer> _tv;
};
