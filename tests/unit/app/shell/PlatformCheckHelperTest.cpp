/*
 * Checks how device profiles are sorted into platform, phone or tablet, and whether realtime video
 * is allowed. A profile is installed globally first, then the helpers are built and the loop is
 * run so that the device properties arrive, and only then are the answers read. The default
 * profile is put back afterwards, so that one case does not leak into the next.
 */
#include <gtest/gtest.h>

#include "runtime/core/Device.hpp"
#include "runtime/core/Files.hpp"
#include "runtime/core/Loop.hpp"
#include "runtime/display/Stage.hpp"
#include "app/utils/AndroidDeviceHelper.hpp"
#include "app/utils/PlatformCheckHelper.hpp"
#include "app/utils/VideoEnablingHelper.hpp"

namespace {
struct Flags {
  bool ios, ipad, android, phone, simulator, realtime;
  bool operator==(const Flags&) const = default;
};

// Lets a failed comparison print the flags by name.
std::ostream& operator<<(std::ostream& o, const Flags& f) {
  return o << "ios=" << f.ios << " ipad=" << f.ipad << " android=" << f.android << " phone=" << f.phone
           << " simulator=" << f.simulator << " realtime=" << f.realtime;
}

Flags flagsOn(const rt::DeviceProfile& profile) {
  // The profile must be in place before the stage and the helpers are built from it.
  rt::setDevice(profile);
  rt::Loop loop;
  rt::Stage stage(profile.screenWidth, profile.screenHeight);
  auto root = std::make_shared<rt::Container>();
  stage.addChild(root);
  PlatformCheckHelper platform(*root);
  AndroidDeviceHelper android;
  // Only Android reads the device model; elsewhere the helper is passed on unread.
  if (platform.isAndroid()) android.checkDevice();
  loop.runPending();  // the device properties answer on the loop
  Flags f{platform.isIOS(),   platform.isIPad(),      platform.isAndroid(),
          platform.isPhone(), platform.isSimulator(), VideoEnablingHelper::isVideoRealtimeEnabled(platform, android)};
  rt::setDevice(rt::DeviceProfile{});
  return f;
}

rt::DeviceProfile profileFile(const std::string& name) {
  auto bytes = rt::files::readFile(std::string(QUILLABY_SOURCE_DIR) + "/hosts/profiles/" + name + ".json");
  // Throwing makes a missing file fail the test by name instead of comparing flags of a default
  // device.
  if (!bytes) throw std::runtime_error("missing profile " + name);
  return rt::parseDeviceProfile(std::string(bytes->begin(), bytes->end()), name);
}
}  // namespace

TEST(PlatformCheckHelper, TheShippedDeviceProfiles) {
  struct Case {
    const char* profile;
    Flags flags;
  } cases[] = {
      {"desktop", {false, false, false, false, true, false}},
      {"iphone", {true, false, false, true, false, true}},
      {"ipad", {true, true, false, false, false, true}},
      {"android-phone", {false, false, true, true, false, true}},
      {"android-sm-g930", {false, false, true, true, false, false}},
      {"android-tablet", {false, false, true, false, false, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(flagsOn(profileFile(c.profile)), c.flags) << c.profile;
}

// The size is the long side over the density: 1000 / 200 is exactly 5 inches and not a phone,
// while 998 / 200 = 4.99 is.
TEST(PlatformCheckHelper, PhoneSizeAndModelGateEdges) {
  rt::DeviceProfile android;
  android.os = "Linux ARM";
  android.density = 200;
  android.screenWidth = 600;
  android.screenHeight = 1000;  // exactly 5 inches: a tablet
  EXPECT_FALSE(flagsOn(android).phone);
  android.screenHeight = 998;  // 4.99 inches: a phone
  EXPECT_TRUE(flagsOn(android).phone);

  // The gate compares whole model names with case: SM-G930V is held back, but SM-G930F, the
  // lower-case form and an empty model pass.
  for (auto [model, realtime] : {std::pair{"SM-G930", false}, std::pair{"SM-G930V", false},
                                 std::pair{"SM-G930F", true}, std::pair{"sm-g930", true}, std::pair{"", true}}) {
    android.model = model;
    EXPECT_EQ(flagsOn(android).realtime, realtime) << '"' << model << '"';
  }
}

// The answer changes only when the loop delivers the properties; calling checkDevice is not
// enough. Code that asks too early therefore gets true even on a held-back model.
TEST(AndroidDeviceHelper, ModelNotYetReadPassesTheGate) {
  rt::DeviceProfile profile;
  profile.os = "Linux ARM";
  profile.model = "SM-G930V";
  rt::setDevice(profile);
  rt::Loop loop;
  AndroidDeviceHelper android;
  EXPECT_TRUE(android.isVideoRealtimeEnabled()) << "before the device is read";
  android.checkDevice();
  EXPECT_TRUE(android.isVideoRealtimeEnabled()) << "before the properties are parsed";
  loop.runPending();
  EXPECT_FALSE(android.isVideoRealtimeEnabled());
  rt::setDevice(rt::DeviceProfile{});
}
