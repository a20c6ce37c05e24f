/*
 * Checks writing, reading and the path rules of the storage folder, with TempStorage pointing the
 * process-wide device at a temporary folder for the length of a test.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "runtime/core/Device.hpp"
#include "runtime/core/Files.hpp"

namespace {
struct TempStorage {
  TempStorage() {
    dir = std::filesystem::temp_directory_path() / ("quillaby-files-" + std::to_string(::getpid()));
    rt::DeviceProfile p;
    p.dataDir = dir.string();
    rt::setDevice(p);
  }
  ~TempStorage() {
    std::filesystem::remove_all(dir);
    // Puts a default profile back, so later tests do not resolve paths in the folder just removed.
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
  EXPECT_EQ(rt::files::readBytes("videos/video.mp4"), second);
  EXPECT_EQ(rt::files::resolve("videos/video.mp4"), storage.dir / "videos/video.mp4");
  int files = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(storage.dir / "videos")) ++files;
  EXPECT_EQ(files, 1) << "no temporary file is left behind";
}

TEST(Files, PathsCannotLeaveTheStorageFolder) {
  TempStorage storage;
  std::vector<std::uint8_t> bytes{1};
  // A climb out, an absolute path, a climb hidden behind a folder ("a/../../b" ends one level
  // above the start) and an empty path. writeBytes returns false with a reason, while resolve
  // throws.
  for (const char* bad : {"../escape", "/etc/passwd", "a/../../b", ""}) {
    std::string why;
    EXPECT_FALSE(rt::files::writeBytes(bad, bytes, &why)) << bad;
    EXPECT_FALSE(why.empty());
    EXPECT_THROW(rt::files::resolve(bad), std::invalid_argument) << bad;
  }
}
