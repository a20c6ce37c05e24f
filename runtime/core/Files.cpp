/*
 * Finds the app's private data folder and reads and writes files in it. Calls with a relative name
 * go through resolve(), which refuses paths that lead out of the folder, and then use the
 * functions that take full paths. Whole-file writes and copies share one routine that fills a
 * temporary file and renames it. Failures of a write or copy come back as false with an optional
 * message, while an unusable data folder is thrown as StorageUnavailable.
 */
#include "runtime/core/Files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>

#include "runtime/core/Device.hpp"

namespace rt::files {
namespace fs = std::filesystem;

namespace {
// An absolute path from the environment; relative ones are to be ignored, as XDG says.
const char* absoluteEnv(const char* name) {
  const char* v = std::getenv(name);
  // An empty value counts as unset too, since its first character is not a slash.
  return v && v[0] == '/' ? v : nullptr;
}
}  // namespace

// The profile's folder wins, then XDG_DATA_HOME, then HOME: with only HOME=/home/u set, the result
// is /home/u/.local/share/Quillaby. The folder is made and checked again on each call.
fs::path storageDir() {
  fs::path dir;
  if (!device().dataDir.empty()) {
    dir = device().dataDir;
  } else if (const char* xdg = absoluteEnv("XDG_DATA_HOME")) {
    dir = fs::path(xdg) / "Quillaby";
  } else if (const char* home = absoluteEnv("HOME")) {
    dir = fs::path(home) / ".local/share/Quillaby";
  } else {
    throw StorageUnavailable(
        "neither HOME nor XDG_DATA_HOME is set, so there is no private folder to keep the families in; "
        "set HOME to your home folder");
  }
  std::error_code ec;
  // The error code is not looked at: if the parents cannot be made, the stat below fails and
  // reports it.
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  // Made here with no rights for others, or found: then it must be ours and closed to others.
  ::mkdir(dir.c_str(), 0700);
  struct stat st {};
  // The result of mkdir is ignored because the folder usually exists already; what stat finds
  // decides.
  if (::stat(dir.c_str(), &st) != 0) {
    throw StorageUnavailable("cannot make the data folder " + dir.string() + ": " + std::strerror(errno));
  }
  if (!S_ISDIR(st.st_mode)) throw StorageUnavailable("the data folder " + dir.string() + " is not a folder");
  if (st.st_uid != ::geteuid()) {
    throw StorageUnavailable("the data folder " + dir.string() + " belongs to another user; it is not used");
  }
  // Only write rights matter here: mode 0755 passes, 0775 is refused for its group write bit.
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    throw StorageUnavailable("the data folder " + dir.string() +
                             " can be written by other users; it is not used (chmod 700 makes it private)");
  }
  return dir;
}

// The check is on the text of the path: "a/../b" is refused although it would stay inside, while
// "a..b" is an ordinary name. Callers here turn the std::invalid_argument into a plain failure.
fs::path resolve(const std::string& relative) {
  fs::path rel(relative);
  if (relative.empty() || rel.is_absolute()) throw std::invalid_argument("not a relative storage path: " + relative);
  for (const auto& part : rel) {
    if (part == "..") throw std::invalid_argument("storage path leaves the storage folder: " + relative);
  }
  return storageDir() / rel;
}

namespace {
// Fills a temporary file beside `path` through `fill`, then renames it over `path`: a reader sees the
// old file or the new one, never a part, and a failure leaves the old one as it was.
bool replaceAtomic(const fs::path& path, const std::function<bool(int fd, std::string* why)>& fill, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why + ": " + path.string() + ": " + std::strerror(errno);
    return false;
  };
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  // The random suffix keeps two writers of one path off the same temporary file. It sits in the
  // target's folder because a rename cannot cross file systems.
  std::random_device rd;
  fs::path tmp = path;
  tmp += ".tmp" + std::to_string(rd());
  // The rename carries this mode along, so the finished file is readable by its owner only,
  // whatever the old one allowed.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail("cannot create");
  // The filler words its own message, before the cleanup calls can change errno.
  std::string why;
  if (!fill(fd, &why)) {
    ::close(fd);
    ::unlink(tmp.c_str());
    if (error) *error = why;
    return false;
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    ::unlink(tmp.c_str());
    return fail("cannot finish");
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return fail("cannot rename");
  }
  return true;
}

// A write may take only part of the data: if 4 of 10 bytes go out, the next round sends 6 from
// offset 4. A call interrupted by a signal is repeated.
bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}
}  // namespace

bool writeFileAtomic(const fs::path& path, std::span<const std::uint8_t> bytes, std::string* error) {
  return replaceAtomic(
      path,
      [&](int fd, std::string* why) {
        if (writeAll(fd, bytes.data(), bytes.size())) return true;
        *why = "cannot write: " + path.string() + ": " + std::strerror(errno);
        return false;
      },
      error);
}

// Writes at the descriptor's current position and leaves it open for the caller, so several files
// can be joined by calls in turn. Reading in blocks of 1 MiB keeps large files out of memory.
bool appendFile(const fs::path& from, int fd, std::string* error) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    if (error) *error = "cannot read " + from.string() + ": " + std::strerror(errno);
    return false;
  }
  std::vector<std::uint8_t> block(1 << 20);
  for (;;) {
    ssize_t n = ::read(in, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && error) *error = "cannot read " + from.string() + ": " + std::strerror(errno);
    if (n > 0 && !writeAll(fd, block.data(), static_cast<std::size_t>(n))) {
      if (error) *error = std::string("cannot write: ") + std::strerror(errno);
      // A failed write is treated like a failed read, so the input is closed in one place and the
      // result is false.
      n = -1;
    }
    if (n <= 0) {
      ::close(in);
      return n == 0;
    }
  }
}

bool copyFileAtomic(const fs::path& from, const fs::path& to, std::string* error) {
  return replaceAtomic(to, [&](int fd, std::string* why) { return appendFile(from, fd, why); }, error);
}

bool copyIntoStorage(const fs::path& from, const std::string& relative, std::string* error) {
  try {
    return copyFileAtomic(from, resolve(relative), error);
  } catch (const std::invalid_argument& e) {
    if (error) *error = e.what();
    return false;
  }
}

bool writeBytes(const std::string& relative, std::span<const std::uint8_t> bytes, std::string* error) {
  try {
    return writeFileAtomic(resolve(relative), bytes, error);
  } catch (const std::invalid_argument& e) {
    if (error) *error = e.what();
    return false;
  }
}

// An empty file gives an empty vector; only a file that cannot be opened gives nullopt.
std::optional<std::vector<std::uint8_t>> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A refused path looks the same to the caller as a file that is not there.
std::optional<std::vector<std::uint8_t>> readBytes(const std::string& relative) {
  try {
    return readFile(resolve(relative));
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

}  // namespace rt::files
