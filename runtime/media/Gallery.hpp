#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace rt {
struct EmulatedDevice;
}

namespace rt::gallery {

// The user's videos folder: $XDG_VIDEOS_DIR, else the entry of $XDG_CONFIG_HOME/user-dirs.dirs
// (what xdg-user-dir reads), else ~/Videos.
std::filesystem::path videosDir();
// Copies a video into the videos folder under a name not yet taken ("Quillaby 2024-05-01 10.15.30.mp4",
// then " (2)", ...). Never overwrites; a failed copy leaves nothing behind. Returns the new file.
std::optional<std::filesystem::path> saveVideo(const std::filesystem::path& video, std::string* error);

// What a gallery makes of a save.
struct Saved {
  enum class Answer { Saved, Failed, Silent };
  Answer answer = Answer::Failed;
  std::filesystem::path file;  // the copy, where one was made
  bool inFolder = false;       // the user finds it as that file (the desktop's videos folder)
  std::string why;             // for the log: why it failed or is silent
};

// The device's gallery as the platform offers it; it answers at once.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual Saved save(const std::filesystem::path& video) = 0;
};

// An emulated phone's gallery: it answers as the emulator says (saved, error or never), read at each
// save; a saved video is copied into the videos folder, where a phone's gallery is no folder to show.
class EmulatedGallery : public Backend {
 public:
  explicit EmulatedGallery(std::shared_ptr<const EmulatedDevice> device) : _device(std::move(device)) {}
  Saved save(const std::filesystem::path& video) override;

 private:
  std::shared_ptr<const EmulatedDevice> _device;
};

// The back-end in use: the one a host set, else the desktop's videos folder.
Backend& backend();
void setBackend(std::shared_ptr<Backend> backend);

}  // namespace rt::gallery
