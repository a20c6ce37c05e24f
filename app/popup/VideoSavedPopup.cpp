/*
 * Shows where the gallery file went, shortened to fit, or hides the line when there is no file.
 */
#include "app/popup/VideoSavedPopup.hpp"

#include <cstdlib>

#include "app/Application.hpp"
#include "runtime/text/TextField.hpp"
#include "app/song/VideoConvertionHelper.hpp"

VideoSavedPopup::VideoSavedPopup() : MessagePopup("popup_video_saved") {}

void VideoSavedPopup::init() {
  MessagePopup::init();
  auto where = part<rt::TextField>("txtWhere");
  std::string file = app().videoHelper().galleryFile().string();
  const char* home = std::getenv("HOME");
  where->setText(file.empty() ? "" : shownPath(file, home ? home : ""));
  where->setVisible(!file.empty());
}

std::string VideoSavedPopup::shownPath(const std::string& file, const std::string& home) {
  std::string shown = file;
  // The added slash keeps home "/home/u" from matching "/home/user2/a.mp4".
  if (!home.empty() && home != "/" && file.starts_with(home + "/")) shown = "~" + file.substr(home.size());
  if (shown.size() <= MAX_SHOWN) return shown;
  std::size_t slash = shown.rfind('/');
  std::string name = slash == std::string::npos ? shown : shown.substr(slash);
  // A 60-character path ending in "/video.mp4" (10) keeps 46 - 10 - 1 = 35 characters of its
  // start. A name of 44 or more keeps none.
  std::size_t keep = name.size() + 2 < MAX_SHOWN ? MAX_SHOWN - name.size() - 1 : 0;
  return shown.substr(0, keep) + "\u2026" + name;
}
