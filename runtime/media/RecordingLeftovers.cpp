/*
 * Clears recording folders of processes that have ended out of a temporary directory. A folder
 * carries its maker's process id in its name, or in the names of the files inside, and is removed
 * when none of the ids found belongs to a running process.
 */
#include "runtime/media/RecordingLeftovers.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

#include "runtime/core/Log.hpp"

namespace rt::media {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view kFolder = "quillaby-video-";
constexpr std::string_view kRecording = "recording-";

// The number that `name` starts with after `prefix`, followed by a '-'.
std::optional<pid_t> pidAfter(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  // The dash proves the number is complete: "recording-4321-a" gives 4321, "recording-4321"
  // nothing. Zero and negative ids are refused because kill() takes them for process groups.
  if (ec != std::errc() || pid <= 0 || end == name.data() + name.size() || *end != '-') return std::nullopt;
  return pid;
}

// Signal 0 only checks that the process exists; EPERM means it does, under another user.
bool runs(pid_t pid) { return pid == ::getpid() || ::kill(pid, 0) == 0 || errno == EPERM; }
}  // namespace

// The six X's are the part mkdtemp() replaces.
std::string recordingFolderPattern() { return std::string(kFolder) + std::to_string(::getpid()) + "-XXXXXX"; }

void removeRecordingLeftovers(const fs::path& temp) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(temp, ec)) {
    const std::string name = entry.path().filename().string();
    struct stat st {};
    // lstat() does not follow links, so a symbolic link with a matching name is skipped.
    if (!name.starts_with(kFolder) || ::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid()) {
      continue;
    }
    std::vector<pid_t> owners;
    if (auto pid = pidAfter(name, kFolder)) {
      owners.push_back(*pid);
    } else {
      for (const auto& file : fs::directory_iterator(entry.path(), ec)) {
        if (auto p = pidAfter(file.path().filename().string(), kRecording)) owners.push_back(*p);
      }
    }
    // With no id found at all this stays false, and the folder is removed.
    bool live = false;
    for (pid_t pid : owners) live = live || runs(pid);
    if (live) continue;
    std::error_code removed;
    fs::remove_all(entry.path(), removed);
    if (removed) {
      log("Video encoder: cannot remove what an earlier run left in", entry.path().string() + ":", removed.message());
    } else {
      log("Video encoder: removed what an earlier run left in", entry.path().string());
    }
  }
}

}  // namespace rt::media
