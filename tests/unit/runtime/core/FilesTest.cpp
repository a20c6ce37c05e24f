/*
 * Checks the storage functions in rt::files against real folders under the system's temporary
 * directory. TempStorage points the device profile at a folder for the write and path tests, and
 * Environment lets the last test change HOME and XDG_DATA_HOME to see which data folder is chosen
 * or refused. Device and environment are shared by the whole process, so both helpers put them
 * back in their destructors.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "runtime/core/Device.hpp"
#include "runtime/core/Files.hpp"

namespace {
// The process id in the name keeps test programs running at the same time out of each other's
// folder.
struct TempStorage {
  TempStorage() {
    dir = std::filesystem::temp_directory_path() / ("quillaby-files-" + std::to_string(::getpid()));
    rt::DeviceProfile p;
    p.dataDir = dir.string();
    rt::setDevice(p);
  }
  ~TempStorage() {
    std::filesystem::remove_all(dir);
    rt::setDevice(rt::DeviceProfile{});
  }
  std::filesystem::path dir;
};
}  // namespace

TEST(Files, WritesMakingFoldersAndReplaces) {
  TempStorage storage;
  std::vector<std::uint8_t> first{1, 2, 3}, second{9};
  ASSERT_TRUE(rt::files::writeBytes("videos/video.mp4", first));
  ASSERT_TRUE(rt::files::writeBytes("videos/video.mp4", second));
  // The shorter second content must be all that is read: one byte, with nothing left of the first
  // three.
  EXPECT_EQ(rt::files::readBytes("videos/video.mp4"), second);
  EXPECT_EQ(rt::files::resolve("videos/video.mp4"), storage.dir / "videos/video.mp4");
  int files = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(storage.dir / "videos")) ++files;
  EXPECT_EQ(files, 1) << "no temporary file is left behind";
}

TEST(Files, PathsCannotLeaveTheStorageFolder) {
  TempStorage storage;
  std::vector<std::uint8_t> bytes{1};
  // Covers a step up, an absolute path, a path that goes down once but up twice, and an empty one.
  // Writing reports the reason through its argument, while resolve throws.
  for (const char* bad : {"../escape", "/etc/passwd", "a/../../b", ""}) {
    std::string why;
    EXPECT_FALSE(rt::files::writeBytes(bad, bytes, &why)) << bad;
    EXPECT_FALSE(why.empty());
    EXPECT_THROW(rt::files::resolve(bad), std::invalid_argument) << bad;
  }
}

namespace {
// HOME and XDG_DATA_HOME as a case sets them, put back afterwards.
struct Environment {
  Environment() {
    for (const char* name : {"HOME", "XDG_DATA_HOME"}) {
      const char* v = std::getenv(name);
      // An unset variable is stored as no value, distinct from one set to empty text, so the
      // destructor can restore either state.
      saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  ~Environment() {
    for (const auto& [name, value] : saved) value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }
  static void set(const char* name, const std::optional<std::string>& value) {
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
};
}  // namespace

// Never a shared temporary folder, never one that someone else could have planted files in.
TEST(Files, TheDataFolderIsPrivateOrThereIsNone) {
  namespace fs = std::filesystem;
  // Created before anything is changed, so the old values return even if the test ends early
  // through an exception.
  Environment environment;
  const fs::path root = fs::temp_directory_path() / ("quillaby-datafolder-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "open");
  // Set explicitly, because the process's file mask would otherwise take away write permission for
  // others.
  fs::permissions(root / "open", fs::perms::all);
  fs::create_directories(root / "shared/Quillaby");
  fs::permissions(root / "shared/Quillaby", fs::perms::all);
  fs::create_directories(root / "foreign/Quillaby");
  // Giving a folder to another user normally needs special rights. Where it fails, the case is
  // left out below and the others still run.
  const bool canGiveAway = ::chown((root / "foreign/Quillaby").c_str(), 65534, 65534) == 0;
  fs::create_directories(root / "file");
  { std::ofstream(root / "file/Quillaby") << "x"; }

  struct Case {
    const char* name;
    std::optional<std::string> home, xdg;
    const char* refusal;  // null: the folder is used
    fs::path expected;
  };
  const std::string r = root.string();
  // A relative XDG_DATA_HOME counts as not set. The open parent is accepted because Quillaby does
  // not exist in it yet and is made new; in the shared case the folder itself is already writable
  // by others.
  std::vector<Case> cases = {
      {"no HOME and no XDG_DATA_HOME", std::nullopt, std::nullopt, "neither HOME nor XDG_DATA_HOME", {}},
      {"a relative XDG_DATA_HOME only", std::nullopt, "data", "neither HOME nor XDG_DATA_HOME", {}},
      {"HOME only", r + "/home", std::nullopt, nullptr, root / "home/.local/share/Quillaby"},
      {"XDG_DATA_HOME under a folder open to all", r + "/home", r + "/open", nullptr, root / "open/Quillaby"},
      {"a folder others can write", std::nullopt, r + "/shared", "can be written by other users", {}},
      {"not a folder", std::nullopt, r + "/file", "is not a folder", {}},
  };
  if (canGiveAway) cases.push_back({"another user's folder", std::nullopt, r + "/foreign", "belongs to another user", {}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Environment::set("HOME", c.home);
    Environment::set("XDG_DATA_HOME", c.xdg);
    if (c.refusal) {
      try {
        // Asked anew for each case after the variables change, so the answer has to follow the
        // present environment.
        rt::files::storageDir();
        ADD_FAILURE() << "a folder was given";
      } catch (const rt::files::StorageUnavailable& e) {
        EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
      }
      continue;
    }
    EXPECT_EQ(rt::files::storageDir(), c.expected);
    // Only the owner may read, write or enter the folder, whatever its parent allows; the mask
    // leaves out special mode bits.
    EXPECT_EQ(fs::status(c.expected).permissions() & fs::perms::all, fs::perms::owner_all);
  }
  fs::remove_all(root);
}
