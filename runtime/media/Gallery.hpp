#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace rt::gallery {

// The user's videos folder: $XDG_VIDEOS_DIR, else the entry of $XDG_CONFIG_HOME/user-dirs.dirs
// (what xdg-user-dir reads), else ~/Videos.
std::filesystem::path videosDir();
// Copies a video into the videos folder under a name not yet taken ("Quillaby 2024-05-01 10.15.30.mp4",
// then " (2)", ...). Never overwrites; a failed copy leaves nothing behind. Returns the new file.
std::optional<std::filesystem::path> saveVideo(const std::filesystem::path& video, std::string* error);

}  // namespace rt::gallery
