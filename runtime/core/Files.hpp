#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace rt::files {

// Why there is no private folder to keep the app's data in.
class StorageUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The app's private storage folder: the device profile's dataDir, else $XDG_DATA_HOME/Quillaby,
// else ~/.local/share/Quillaby; made with mode 0700 on first use. Never a shared temporary
// folder: with neither variable set, and for a folder that another user owns or that others can
// write, it throws StorageUnavailable (a host asks once at start and refuses to start).
std::filesystem::path storageDir();
// A path under the storage folder. Absolute paths and ".." parts are refused (std::invalid_argument),
// so a stored or received name can never reach outside it.
std::filesystem::path resolve(const std::string& relative);
// Writes through a temporary file and a rename, making folders: a reader sees the old bytes or the
// new ones, never a part. Returns false and sets *error on failure.
bool writeBytes(const std::string& relative, std::span<const std::uint8_t> bytes, std::string* error = nullptr);
std::optional<std::vector<std::uint8_t>> readBytes(const std::string& relative);
// Any file, by absolute path (fixtures, asset sources).
std::optional<std::vector<std::uint8_t>> readFile(const std::filesystem::path& path);
// Same atomic write for an absolute path.
bool writeFileAtomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, std::string* error = nullptr);
// Appends a file's bytes to an open descriptor, a block at a time (a video is never all in memory).
bool appendFile(const std::filesystem::path& from, int fd, std::string* error = nullptr);
// A copy of a file, replacing `to` atomically: a failed copy leaves `to` as it was.
bool copyFileAtomic(const std::filesystem::path& from, const std::filesystem::path& to, std::string* error = nullptr);
// The same into the storage folder (paths as resolve() takes them).
bool copyIntoStorage(const std::filesystem::path& from, const std::string& relative, std::string* error = nullptr);

}  // namespace rt::files
