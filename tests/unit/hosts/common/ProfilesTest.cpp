/*
 * Loads the shipped device profiles and a few written on the spot, and checks the device
 * description, the emulator settings and the error texts. One table states what each shipped
 * profile must look like, and the loaded values are compared with it. Fixture paths are resolved
 * against a root given by the caller, so the same profile is loaded with different roots to see
 * the effect. The media files are opened and decoded as well, which means the first two tests need
 * the real fixtures root.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "hosts/common/Profiles.hpp"
#include "runtime/core/Files.hpp"
#include "runtime/core/Image.hpp"

namespace {
namespace fs = std::filesystem;

bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// What each shipped profile is meant to emulate, as the app tells devices apart: by the OS text
// and, on Android, by a long side under 5 inches.
struct Intended {
  const char* name;
  const char* platform;
  // Only true for a profile whose OS text names both iPhone and iPad, as the check below asks for
  // the two together.
  bool iPad;
  bool androidPhone;
  rt::ScreenInsets safeArea;  // the status bar and cut-out above, the home indicator or gesture bar below
};

// A new shipped profile needs a row here, because the test compares the number of names with the
// number of rows.
const Intended kProfiles[] = {
    {"desktop", "DESKTOP", false, false, {}},
    {"iphone", "IOS", false, false, {.top = 141, .bottom = 102}},  // 47 pt and 34 pt at 3x
    {"ipad", "IOS", true, false, {}},
    {"android-phone", "ANDROID", false, true, {.top = 110, .bottom = 72}},
    {"android-sm-g930", "ANDROID", false, true, {.top = 96}},  // hardware keys below
    {"android-tablet", "ANDROID", false, false, {}},
};

TEST(Profiles, EveryShippedProfileParsesAndEmulatesWhatItsNameSays) {
  std::vector<std::string> names = hosts::profileNames();
  // Equal counts, together with finding each row's name in the list, leave no room for a shipped
  // profile without a row.
  ASSERT_EQ(names.size(), std::size(kProfiles));
  for (const auto& want : kProfiles) {
    SCOPED_TRACE(want.name);
    ASSERT_NE(std::find(names.begin(), names.end(), want.name), names.end());
    rt::DeviceProfile p = hosts::loadProfile(want.name, hosts::defaultFixturesRoot()).device;
    EXPECT_EQ(p.name, want.name);
    EXPECT_EQ(p.platform, want.platform);
    EXPECT_TRUE(p.dataDir.empty()) << "the hosts choose the storage folder";
    // The iPhone text is looked for first, and Android is considered only when it is absent, so
    // one OS text can never count as both.
    bool ios = has(p.os, "iPhone");
    bool android = !ios && (has(p.os, "ARM") || has(p.os, "Linux"));
    EXPECT_EQ(ios, p.platform == "IOS") << p.os;
    EXPECT_EQ(android, p.platform == "ANDROID") << p.os;
    EXPECT_EQ(ios && has(p.os, "iPad"), want.iPad) << p.os;
    if (android) {
      // The long side in pixels over the density in pixels per inch; exactly 5 inches is already a
      // tablet.
      double inches = std::max(p.screenWidth, p.screenHeight) / p.density;
      EXPECT_EQ(inches < 5, want.androidPhone) << inches << " inches";
    }
    EXPECT_LT(p.screenWidth, p.screenHeight) << "sizes are given upright";
    EXPECT_EQ(p.safeAreaInsets, want.safeArea);
    // Only a delay is read from this second load, so the root given for fixtures does not matter.
    double encoderLoadMs = hosts::loadProfile(want.name, "/").emulator.encoderLoadMs;
    EXPECT_EQ(encoderLoadMs, p.platform == "DESKTOP" ? 0 : 150) << "a phone's encoder answers a few frames later";
  }
}

TEST(Profiles, FixturesResolveAgainstTheRootAndAreUsable) {
  hosts::Profile p = hosts::loadProfile("iphone", hosts::defaultFixturesRoot());
  for (const auto& photo : {p.emulator.cameraFixture, p.emulator.galleryFixture}) {
    SCOPED_TRACE(photo);
    // The profile's own paths are relative, so an absolute result shows that the root was joined
    // on.
    ASSERT_TRUE(fs::path(photo).is_absolute());
    auto bytes = rt::files::readFile(photo);
    ASSERT_TRUE(bytes);
    std::string why;
    auto img = rt::Image::decode(*bytes, &why);
    ASSERT_NE(img, nullptr) << why;
  }
  // Reading without a check is possible here because the loop above has already stopped the test
  // if either photo could not be read or decoded.
  auto camera = rt::Image::decode(*rt::files::readFile(p.emulator.cameraFixture));
  auto gallery = rt::Image::decode(*rt::files::readFile(p.emulator.galleryFixture));
  EXPECT_LT(camera->width(), camera->height()) << "the camera answers in portrait";
  EXPECT_GT(gallery->width(), gallery->height()) << "the gallery holds a landscape picture";

  auto wav = rt::files::readFile(p.emulator.microphoneFixture);
  ASSERT_TRUE(wav);
  // The fixed offsets used below, up to 35, lie inside the first 44 bytes, so this check must come
  // before them.
  ASSERT_GT(wav->size(), 44u);
  const auto* b = wav->data();
  // WAV numbers are stored low byte first: the bytes 44 AC give 0xAC44, which is 44100.
  auto u16 = [&](std::size_t at) { return b[at] | b[at + 1] << 8; };
  auto u32 = [&](std::size_t at) { return std::uint32_t(u16(at)) | std::uint32_t(u16(at + 2)) << 16; };
  ASSERT_EQ(std::memcmp(b, "RIFF", 4), 0);
  ASSERT_EQ(std::memcmp(b + 8, "WAVE", 4), 0);
  // Offsets 22, 24 and 34 hold the channels, the sample rate and the bits per sample when the
  // format chunk comes first, straight after the 12-byte RIFF header.
  EXPECT_EQ(u16(22), 1) << "mono";
  EXPECT_EQ(u32(24), 44100u);
  std::size_t at = 12;
  std::uint32_t dataBytes = 0;
  // Each chunk is a 4-byte name, a 4-byte length and its body, so the next starts 8 + length
  // further on. Walking the chunks finds the sound data even when others stand before it, and the
  // condition keeps the 8-byte chunk header inside the file.
  while (at + 8 <= wav->size()) {
    if (std::memcmp(b + at, "data", 4) == 0) dataBytes = u32(at + 4);
    at += 8 + u32(at + 4);
  }
  // Bytes per second are the rate times the bytes per sample, with one channel: at 16 bits that is
  // 88200, and 3.7 seconds take 326340 bytes.
  double seconds = dataBytes / (44100.0 * u16(34) / 8);
  EXPECT_NEAR(seconds, 3.7, 0.01);

  hosts::Profile elsewhere = hosts::loadProfile("iphone", "/opt/fixtures");
  EXPECT_EQ(elsewhere.emulator.cameraFixture, "/opt/fixtures/tests/fixtures/device/photo-portrait.jpg");
  EXPECT_EQ(elsewhere.emulator.microphoneFixture, "/opt/fixtures/tests/fixtures/device/voice.wav");
}

TEST(Profiles, FileProfilesAndErrorsNameTheProfile) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  fs::path dir = fs::temp_directory_path() / ("quillaby-profiles-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete before they are loaded.
    std::ofstream(dir / "pixel.json") << R"json({"name":"pixel","platform":"ANDROID","os":"Linux 6.1 (Android 14)",
      "screenWidth":1080,"screenHeight":2400,"density":420,"model":"Pixel 8","cameraFixture":"cam.jpg",
      "galleryFixture":"/abs/gallery.jpg","safeAreaInsets":{"top":96,"bottom":63}})json";
    // 600 is a whole number, yet on a screen 2000 high it is refused with the whole-pixels
    // message.
    std::ofstream(dir / "inset.json") << R"({"name":"inset","screenHeight":2000,"safeAreaInsets":{"top":600}})";
    std::ofstream(dir / "broken.json") << R"({"name":"broken","screenWidth":"wide"})";
    std::ofstream(dir / "apps.json") << R"({"name":"apps","installedApps":"fb"})";
    std::ofstream(dir / "gallery.json") << R"({"name":"gallery","galleryAnswer":"maybe"})";
  }
  // The argument may be the path of a JSON file as well as the name of a shipped profile.
  hosts::Profile p = hosts::loadProfile((dir / "pixel.json").string(), "/root-of-fixtures");
  EXPECT_EQ(p.device.model, "Pixel 8");
  EXPECT_EQ(p.emulator.cameraFixture, "/root-of-fixtures/cam.jpg");
  EXPECT_EQ(p.emulator.galleryFixture, "/abs/gallery.jpg") << "absolute paths stay";
  EXPECT_TRUE(p.emulator.microphoneFixture.empty());
  EXPECT_EQ(p.device.safeAreaInsets, (rt::ScreenInsets{.top = 96, .bottom = 63}));

  // Returns a fixed text when loading succeeds, so a profile that is wrongly accepted fails the
  // search for its error message.
  auto message = [](const std::string& arg) {
    try {
      hosts::loadProfile(arg, "/");
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_TRUE(has(message("nokia"), "unknown device profile \"nokia\"")) << message("nokia");
  EXPECT_TRUE(has(message("nokia"), "android-sm-g930")) << "lists the known ones";
  EXPECT_TRUE(has(message((dir / "broken.json").string()), "\"screenWidth\" must be a positive number"));
  EXPECT_TRUE(has(message((dir / "missing.json").string()), "cannot read"));
  EXPECT_TRUE(has(message((dir / "apps.json").string()), "\"installedApps\" must be a list of texts"));
  EXPECT_TRUE(has(message((dir / "gallery.json").string()), "\"galleryAnswer\" must be saved, error or never"));
  EXPECT_TRUE(has(message((dir / "inset.json").string()), "\"safeAreaInsets\" \"top\" must be whole pixels"));

  rt::EmulatedDevice iphone = hosts::loadProfile("iphone", "/").emulator;
  EXPECT_EQ(iphone.installedApps, (std::vector<std::string>{"fb", "instagram"}));
  EXPECT_EQ(iphone.nativeExtensions, std::vector<std::string>{"com.korvel.extensions.social"});
  EXPECT_EQ(iphone.shareHandOverMs, 2500);
  EXPECT_EQ(iphone.galleryAnswer, "saved");
  // The checks in this test are all EXPECT, so a failed one still reaches this clean-up.
  fs::remove_all(dir);
}

}  // namespace
