/*
 * Saves a finished video through a replaceable back-end. The default and the emulated one both
 * copy through saveVideo, which writes a hidden temporary file in the target folder and gives it
 * its final name only once the data is complete. That name is claimed without replacing an
 * existing file, so a clash just moves on to the next number.
 */
#include "runtime/media/Gallery.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

#include "runtime/core/EmulatedDevice.hpp"
#include "runtime/core/Files.hpp"

namespace rt::gallery {
namespace fs = std::filesystem;

namespace {
fs::path home() {
  const char* h = std::getenv("HOME");
  return h && *h ? fs::path(h) : fs::temp_directory_path();
}

std::optional<fs::path> fromUserDirs() {
  const char* cfg = std::getenv("XDG_CONFIG_HOME");
  fs::path file = (cfg && *cfg ? fs::path(cfg) : home() / ".config") / "user-dirs.dirs";
  std::ifstream in(file);
  std::string line;
  const std::string key = "XDG_VIDEOS_DIR=\"";
  while (std::getline(in, line)) {
    // The size test keeps the key's own opening quote from passing as the closing one when the
    // line ends right after it.
    if (line.rfind(key, 0) != 0 || line.size() < key.size() + 1 || line.back() != '"') continue;
    std::string value = line.substr(key.size(), line.size() - key.size() - 1);
    // "$HOME/Clips" leaves "/Clips"; relative_path drops the slash, since joining an absolute path
    // would discard the home folder.
    if (value.rfind("$HOME", 0) == 0) return home() / fs::path(value.substr(5)).relative_path();
    if (!value.empty() && value[0] == '/') return fs::path(value);
  }
  return std::nullopt;
}

// Moves tmp to dest only if dest does not exist yet.
int renameNoReplace(const fs::path& tmp, const fs::path& dest) {
  // Returns 0 or an errno value; EEXIST tells the caller that the name is taken. Checking first
  // and renaming afterwards would leave a gap in which another program could create the file.
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without the flag: a hard link fails the same way when the name is taken.
  if (::link(tmp.c_str(), dest.c_str()) != 0) return errno;
  ::unlink(tmp.c_str());
  return 0;
}

bool copyInto(int fd, const fs::path& from, std::string* error) {
  if (!files::appendFile(from, fd, error)) return false;
  // Forces the data to disk before the file gets its final name, so write errors show up while the
  // copy can still be dropped.
  if (::fsync(fd) != 0) {
    *error = std::string("cannot write to the videos folder: ") + std::strerror(errno);
    return false;
  }
  return true;
}
}  // namespace

fs::path videosDir() {
  if (const char* env = std::getenv("XDG_VIDEOS_DIR"); env && *env) return fs::path(env);
  if (auto dir = fromUserDirs()) return *dir;
  return home() / "Videos";
}

std::optional<fs::path> saveVideo(const fs::path& video, std::string* error) {
  std::string why;
  fs::path dir = videosDir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  // In the same folder as the final file, because neither a rename nor a hard link can cross file
  // systems. mkstemp fills in the X's, so the path is read back from tmpl afterwards.
  std::string tmpl = (dir / ".Quillaby-XXXXXX").string();
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) {
    if (error) *error = "cannot write to " + dir.string() + ": " + std::strerror(errno);
    return std::nullopt;
  }
  fs::path tmp = tmpl;
  bool copied = copyInto(fd, video, &why);
  // close can report a late write error, which also counts as a failed copy; an earlier reason is
  // kept.
  if (::close(fd) != 0 && copied) {
    why = std::string("cannot write to the videos folder: ") + std::strerror(errno);
    copied = false;
  }
  // mkstemp makes the file accessible to its owner only, so others are given read access before it
  // appears under its final name.
  if (copied) {
    ::chmod(tmp.c_str(), 0644);
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H.%M.%S", &local);
    // The first try has no number, later ones run from " (2)" to " (999)". Errors other than a
    // taken name end the search, as another number would not help.
    for (int n = 1; n < 1000; ++n) {
      fs::path dest = dir / ("Quillaby " + std::string(stamp) + (n > 1 ? " (" + std::to_string(n) + ")" : "") + ".mp4");
      int rc = renameNoReplace(tmp, dest);
      if (rc == 0) return dest;
      if (rc != EEXIST) {
        why = "cannot name the video in " + dir.string() + ": " + std::strerror(rc);
        break;
      }
    }
    if (why.empty()) why = "no free file name in " + dir.string();
  }
  ::unlink(tmp.c_str());
  if (error) *error = why;
  return std::nullopt;
}

namespace {
Saved copied(const fs::path& video, bool inFolder) {
  Saved s;
  // On failure s keeps its default answer, Failed, with the reason saveVideo wrote into why.
  if (auto file = saveVideo(video, &s.why)) s = {Saved::Answer::Saved, *file, inFolder, ""};
  return s;
}

class VideosFolder : public Backend {
 public:
  Saved save(const fs::path& video) override { return copied(video, true); }
};

std::shared_ptr<Backend>& current() {
  static std::shared_ptr<Backend> b;
  return b;
}
}  // namespace

Saved EmulatedGallery::save(const fs::path& video) {
  const std::string& answer = _device->galleryAnswer;
  if (answer == "saved") return copied(video, false);
  Saved s;
  // Any answer other than "saved" or "error" counts as silence.
  s.answer = answer == "error" ? Saved::Answer::Failed : Saved::Answer::Silent;
  s.why = "the gallery answers " + answer;
  return s;
}

// The reference holds only while this back-end stays set: setBackend drops the shared pointer
// behind it. After setting null, the next call here installs the videos folder again.
Backend& backend() {
  if (!current()) current() = std::make_shared<VideosFolder>();
  return *current();
}

void setBackend(std::shared_ptr<Backend> backend) { current() = std::move(backend); }

}  // namespace rt::gallery
