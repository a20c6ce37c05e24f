// The share extension's two builds, the helper that hands it the video, and the can-open-link check.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>

#include "app/extensions/social/device/KorvelVideoShareExtension.hpp"
#include "app/extensions/social/stub/KorvelVideoShareExtension.hpp"
#include "hosts/headless/HeadlessHost.hpp"
#include "runtime/core/Log.hpp"
#include "runtime/native/Links.hpp"
#include "tests/unit/app/accounts/AccountServers.hpp"
#include "app/utils/InstalledAppCheckHelper.hpp"
#include "app/utils/PlatformCheckHelper.hpp"
#include "app/utils/SocialMediaHelper.hpp"

namespace {
namespace fs = std::filesystem;
using Texts = IVideoShareExtension::Texts;
using Args = std::vector<rt::NativeArg>;

// An emulated device without the app: a loop, a profile, a storage folder.
hosts::HeadlessOptions bare(const std::string& profile) {
  hosts::HeadlessOptions o;
  o.profile = profile;
  // Without the app, the calls and log lines counted below come from the test's own objects.
  o.startApp = false;
  return o;
}

// One row pairs a call on the interface with what the device build must pass on. The stub and the
// missing-side tests use only the call.
struct Operation {
  const char* what;
  std::function<void(IVideoShareExtension&)> call;
  // It can differ from the method's name: composeInstagram arrives as sendInstagram.
  const char* function;  // the device build's native function
  Args args;
};

const std::vector<Operation>& operations() {
  // Arguments left to their defaults are still passed on: composeSMS() must arrive with an empty
  // text and two empty lists, not with fewer arguments.
  static const std::vector<Operation> ops{
      {"composeMail", [](IVideoShareExtension& e) { e.composeMail("Our song", "Look!", {"gran@example.org"}, {"v|native|video/mp4|Video_Test"}); },
       "composeMail", {std::string("Our song"), std::string("Look!"), Texts{"gran@example.org"}, Texts{"v|native|video/mp4|Video_Test"}}},
      {"composeSMS with its defaults", [](IVideoShareExtension& e) { e.composeSMS(); }, "composeSMS",
       {std::string(), Texts{}, Texts{}}},
      {"composeFacebook", [](IVideoShareExtension& e) { e.composeFacebook("Hi", {"a"}); }, "composeFacebook",
       {std::string("Hi"), Texts{"a"}}},
      {"composeMessenger with its defaults", [](IVideoShareExtension& e) { e.composeMessenger(); }, "composeMessenger",
       {std::string(), Texts{}}},
      {"saveVideoToCameraRoll", [](IVideoShareExtension& e) { e.saveVideoToCameraRoll({"a"}); }, "saveVideoToCameraRoll",
       {Texts{"a"}}},
      {"composeInstagram", [](IVideoShareExtension& e) { e.composeInstagram({"a"}); }, "sendInstagram", {Texts{"a"}}},
  };
  return ops;
}

TEST(ShareExtension, TheDeviceBuildCallsEachNativeFunctionWithItsArgumentsInOrder) {
  hosts::HeadlessHost host(bare("iphone"));
  for (const auto& op : operations()) {
    SCOPED_TRACE(op.what);
    // The recorded calls pile up over the rows, so each row is measured from its own starting
    // count.
    std::size_t before = host.shareSide()->calls().size();
    {
      // The wrapper is destroyed at the end of this block, before the loop runs what is still
      // pending.
      device::KorvelVideoShareExtension ext;
      op.call(ext);
    }
    // What the native side reports after the wrapper has gone reaches nothing.
    host.loop().runPending();
    // Exactly one more also means that creating and destroying the wrapper calls nothing. It is
    // fatal because back() below needs an entry.
    ASSERT_EQ(host.shareSide()->calls().size(), before + 1);
    EXPECT_EQ(host.shareSide()->calls().back().function, op.function);
    EXPECT_EQ(host.shareSide()->calls().back().args, op.args);
  }
}

// The stub build, where no phone's share sheet exists: even with a native side there it calls none,
// and says once for each call what the device would do, each call something of its own.
TEST(ShareExtension, TheStubBuildCallsNoNativeSideAndSaysWhatTheDeviceWouldDo) {
  hosts::HeadlessHost host(bare("android-phone"));
  hosts::RecordingShareSide side(host.services().life, 0);
  // The side lives on the stack, so the shared pointer gets a deleter that does nothing. It must
  // be unregistered before the side goes out of scope, or the registry would keep a dangling
  // pointer.
  rt::native::registerSide(IVideoShareExtension::EXTENSION_ID, std::shared_ptr<rt::NativeSide>(&side, [](auto*) {}));
  std::set<std::string> said;
  for (const auto& op : operations()) {
    SCOPED_TRACE(op.what);
    stub::KorvelVideoShareExtension ext;
    // The capture starts after the wrapper is built, so the single line expected below belongs to
    // the call itself.
    rt::LogCapture log;
    op.call(ext);
    host.loop().runPending();
    ASSERT_EQ(log.lines().size(), 1u);
    // The insert reports false when an earlier row logged the same text, which catches two
    // operations sharing one message.
    EXPECT_TRUE(said.insert(log.lines()[0]).second) << "said by another call too: " << log.lines()[0];
  }
  rt::native::unregisterSide(IVideoShareExtension::EXTENSION_ID);
  EXPECT_TRUE(side.calls().empty());
}

// Nobody can listen while the constructor runs, so the refusal is logged as well as sent.
TEST(ShareExtension, WithoutANativeSideTheDeviceBuildReportsOnceAndDoesNothing) {
  hosts::HeadlessHost host(bare("android-phone"));
  // The test rests on this profile bringing no share side of its own.
  ASSERT_FALSE(rt::native::hasSide(IVideoShareExtension::EXTENSION_ID));
  // Here the capture has to come before the wrapper, because the line it waits for is logged by
  // the constructor.
  rt::LogCapture log;
  device::KorvelVideoShareExtension ext;
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with("Error: ")) << log.lines()[0];
  EXPECT_NE(log.lines()[0].find(IVideoShareExtension::EXTENSION_ID), std::string::npos);
  // The side turns up only after the wrapper was built without one. The wrapper must stay idle all
  // the same: no calls arrive, and the log still holds just the constructor's line.
  hosts::RecordingShareSide side(host.services().life, 0);
  rt::native::registerSide(IVideoShareExtension::EXTENSION_ID, std::shared_ptr<rt::NativeSide>(&side, [](auto*) {}));
  for (const auto& op : operations()) op.call(ext);
  rt::native::unregisterSide(IVideoShareExtension::EXTENSION_ID);
  EXPECT_TRUE(side.calls().empty());
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST(ShareExtension, AVideoPathOutsideTheStorageFolderIsNotHandedOver) {
  hosts::HeadlessHost host(bare("iphone"));
  PlatformCheckHelper platform(rt::Container{});
  // On another platform the list of native calls could be empty for a different reason, and the
  // last check would prove nothing.
  ASSERT_TRUE(platform.isIOS()) << "the device build of the extension";
  SocialMediaHelper helper(platform);
  // Among these, one path climbs out of the folder with ".." and one is absolute.
  for (const char* path : {"../elsewhere/video.mp4", "/etc/passwd", ""}) {
    SCOPED_TRACE(path);
    helper.shareFacebook(path);
    // No file is kept either, so the path is turned down before the helper holds on to a video.
    EXPECT_FALSE(helper.videoFile());
  }
  EXPECT_TRUE(host.shareSide()->calls().empty());
}

TEST(Links, TheSchemeIsReadOnlyFromAWellFormedStart) {
  struct Case {
    const char* url;
    std::optional<std::string> scheme;
  } cases[] = {
      {"fb://page/1530721490527071", "fb"},
      {"Instagram://user?username=quillaby", "instagram"},
      {"web+app.x-1:thing", "web+app.x-1"},
      {"://page", std::nullopt},
      {"1fb://page", std::nullopt},
      {"fb page://x", std::nullopt},
      {"no scheme here", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(rt::links::scheme(c.url), c.scheme) << c.url;
}

// An emulated phone answers from its list of installed apps, asked afresh every time.
TEST(Links, AnEmulatedPhoneKnowsItsInstalledApps) {
  hosts::HeadlessOptions options = bare("iphone");
  // The list is replaced, not extended, so Instagram is the only app the phone has, and the
  // Facebook check must fail.
  options.editEmulator = [](rt::EmulatedDevice& e) { e.installedApps = {"instagram"}; };
  hosts::HeadlessHost host(options);
  EXPECT_FALSE(InstalledAppCheckHelper::isFacebookAppInstalled());
  EXPECT_TRUE(InstalledAppCheckHelper::isInstagramAppInstalled());
  // Text without a scheme leaves nothing to match against an app.
  EXPECT_FALSE(rt::links::canOpenURL("not a link"));
}

// The desktop asks GIO for the scheme's default handler: one desktop file of the test's own.
TEST(Links, TheDesktopAsksForTheSchemesHandler) {
  // The folder has to outlive the checks, since the XDG variables point into it.
  accounts_test::TempFolder xdg;
  fs::create_directories(xdg.path / "data/applications");
  fs::create_directories(xdg.path / "config");
  // The unnamed stream closes at the end of the statement, so the file is complete on disk before
  // GIO looks for it.
  std::ofstream(xdg.path / "data/applications/quillaby-fb-test.desktop")
      << "[Desktop Entry]\nType=Application\nName=Pages\nExec=true %u\nMimeType=x-scheme-handler/fb;\n";
  std::ofstream(xdg.path / "config/mimeapps.list") << "[Default Applications]\nx-scheme-handler/fb=quillaby-fb-test.desktop\n";
  // The home and the system-wide variables all point into the test's folder. With only the home
  // ones set, a handler installed on the machine could answer for Instagram.
  for (const auto& [name, dir] : {std::pair{"XDG_DATA_HOME", "data"}, {"XDG_DATA_DIRS", "data"},
                                  {"XDG_CONFIG_HOME", "config"}, {"XDG_CONFIG_DIRS", "config"}})
    ::setenv(name, (xdg.path / dir).c_str(), 1);
  // The variables are set before this because GLib looks up the XDG folders once and then keeps
  // them.
  hosts::HeadlessHost host(bare("desktop"));
  // The desktop file claims only the fb scheme, so one check finds a handler and the other does
  // not.
  EXPECT_TRUE(InstalledAppCheckHelper::isFacebookAppInstalled());
  EXPECT_FALSE(InstalledAppCheckHelper::isInstagramAppInstalled());
}

}  // namespace
