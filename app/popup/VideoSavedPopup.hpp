#pragma once
#include "app/popup/MessagePopup.hpp"

// "Saved!": on a desktop, whose gallery is a folder, it also says which file the video became.
class VideoSavedPopup : public MessagePopup {
 public:
  // The longest path shown whole; a longer one keeps its start and its file name.
  static constexpr std::size_t MAX_SHOWN = 46;

  VideoSavedPopup();
  void init() override;

  // The file as the user knows it: the home folder as ~, the middle of a long path left out.
  static std::string shownPath(const std::string& file, const std::string& home);
};
