// The desktop's real photo sources behind the same popup: the file chooser portal on a private
// D-Bus, zenity under Xvfb, a file dropped while a pick is pending, and the webcam path fed by an
// FFmpeg test source.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/Application.hpp"
#include "app/data/PopupName.hpp"
#include "app/data/ScreenName.hpp"
#include "hosts/headless/HeadlessHost.hpp"
#include "app/manager/FamilyDraft.hpp"
#include "app/manager/ScreenManager.hpp"
#include "runtime/core/Files.hpp"
#include "runtime/display/Picture.hpp"
#include "runtime/photo/DesktopSources.hpp"
#include "app/screen/SetImageScreen.hpp"
#include "tests/e2e/ChooserUser.hpp"
#include "tests/flows/photos/TestPortal.hpp"

namespace {
namespace fs = std::filesystem;
using Popups = std::vector<std::string>;

// The tests that pick this file end in framed(640, 480), so a replacement has to be 640 by 480 as
// well.
const fs::path kGallery = fs::path(QUILLABY_SOURCE_DIR) / "tests/fixtures/device/photo-landscape.jpg";

// The shell's command -v exits with 0 only when it can resolve the name. The name goes into the
// command unquoted, so pass plain program names.
bool onPath(const char* tool) { return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0; }

// Each test starts on the video menu with finger 2 wearing a known photo, then calls use() to put
// its own sources behind the popup. The outcome is read from framed() or unchanged().
class DesktopPhoto : public testing::Test {
 protected:
  void SetUp() override {
    host = std::make_unique<hosts::HeadlessHost>();
    host->advance(1500);
    app().screen().showScreen(ScreenName::VIDEO_MENU_SCREEN);
    // The number comes first because setFingerImage() takes no finger: framed() and unchanged()
    // look for the photo on finger 2.
    data().setFingerNum(2);
    data().setFingerImage(before);
  }
  void TearDown() override { host.reset(); }
  // The backend is in place before the popup opens, so a tap on one of its buttons meets these
  // sources.
  void use(rt::photo::DesktopSources::Setup setup) {
    rt::photo::setBackend(std::make_shared<rt::photo::DesktopSources>(host->stage(), std::move(setup)));
    app().screen().showPopup(PopupName::CHOOSE_PHOTO_POPUP);
  }
  // With a program path that does not exist, a zenity installed on the machine cannot step in, and
  // only a portal on the given bus can answer.
  static rt::photo::DesktopSources::Setup noPrograms(const std::string& bus) {
    rt::photo::DesktopSources::Setup s;
    s.chooser.busAddress = bus;
    s.chooser.programPath = "/nonexistent";
    return s;
  }
  // Until the popups are gone, giving the service threads real time.
  void settle(double ms = 20000) { host->run("wait-until-popup none " + std::to_string(int(ms))); }
  // On the framing screen, the finger still wearing its photo until the framing is done.
  bool framed(int w, int h) const {
    // On another screen the cast gives null and framed() is simply false, so a failed pick shows
    // as a failed expectation and not as a crash.
    auto* framing = dynamic_cast<SetImageScreen*>(app().screen().curScreen().get());
    const rt::ImagePtr photo = framing ? framing->photo() : nullptr;
    return photo && photo->width() == w && photo->height() == h && data().family().finger(2).photo == before;
  }
  // The photo is compared by pointer: it must be the very object set in SetUp(), not one that
  // looks the same.
  bool unchanged() const {
    return data().family().finger(2).photo == before && app().screen().curScreen()->isInstanceOf(ScreenName::VIDEO_MENU_SCREEN);
  }
  static Application& app() { return Application::instance(); }
  static FamilyDraft& data() { return app().draft(); }

  std::unique_ptr<hosts::HeadlessHost> host;
  // At 4 by 4 pixels it cannot pass for a picked 640 by 480 photo.
  rt::ImagePtr before = std::make_shared<rt::Image>(4, 4, false, 0xFF00FF00);
};

TEST_F(DesktopPhoto, PortalPicksAFiltersToJpegAndPngAndCancels) {
  test_portal::PrivateBus bus;
  {
    // The portal lives only in this block, so it has left the bus before the cancelling one below
    // comes up there.
    test_portal::Portal portal(bus.address(), test_portal::Portal::Mode::Pick, "file://" + kGallery.string());
    use(noPrograms(bus.address()));
    host->tap("*/btnGallery");
    settle();
    EXPECT_TRUE(framed(640, 480));
    EXPECT_EQ(portal.mimeTypes(), (std::vector<std::string>{"image/jpeg", "image/png"}));
  }
  // The first pick ended on the framing screen, while unchanged() wants the video menu, so the
  // second round needs the starting state again.
  app().screen().showScreen(ScreenName::VIDEO_MENU_SCREEN);
  data().setFingerImage(before);
  test_portal::Portal portal(bus.address(), test_portal::Portal::Mode::Cancel);
  use(noPrograms(bus.address()));
  host->tap("*/btnGallery");
  settle();
  EXPECT_TRUE(unchanged());
  // A chooser that failed would leave the finger unchanged too; the one call shows that the portal
  // was really asked.
  EXPECT_EQ(portal.calls(), 1);
}

TEST_F(DesktopPhoto, DroppedFileIsThePickAndClosesTheChooser) {
  test_portal::PrivateBus bus;
  // A silent portal leaves the pick pending, which gives the drop something to answer.
  test_portal::Portal portal(bus.address(), test_portal::Portal::Mode::Silent);
  use(noPrograms(bus.address()));
  rt::photo::backend().fileDropped(kGallery);  // no pick pending: nothing happens
  EXPECT_EQ(host->popups(), Popups{"ChoosePhotoPopup"});
  host->tap("*/btnGallery");
  // The request travels over D-Bus. Dropping the file before it has arrived would test a chooser
  // that never came up.
  host->loop().runUntil([&] { return portal.calls() == 1; }, 10000);
  ASSERT_EQ(host->popups(), Popups{"LoadingPopup"}) << "the chooser is up";
  rt::photo::backend().fileDropped(kGallery);
  settle();
  EXPECT_TRUE(framed(640, 480));
  // The popups can be gone before the close request reaches the portal, so it gets its own wait of
  // up to 5 seconds.
  host->loop().runUntil([&] { return portal.closed(); }, 5000);
  EXPECT_TRUE(portal.closed()) << "the portal's dialog is taken away";
}

TEST_F(DesktopPhoto, WithoutPortalOrProgramTheGalleryFailsAsAMediaError) {
  test_portal::PrivateBus bus;  // a bus with no portal on it
  use(noPrograms(bus.address()));
  host->tap("*/btnGallery");
  settle();
  EXPECT_TRUE(unchanged());
  // A cancel would pass unchanged() as well; the logged line tells the failure apart.
  bool logged = false;
  for (const auto& line : host->logLines()) logged |= line == "Media error";
  EXPECT_TRUE(logged);
}

TEST_F(DesktopPhoto, ZenityPicksUnderXvfb) {
  if (!onPath("Xvfb") || !onPath("zenity") || !onPath("xdotool")) GTEST_SKIP() << "needs Xvfb, zenity and xdotool";
  // The process id keeps test runs that share the temp folder out of each other's files.
  fs::path dir = fs::temp_directory_path() / ("quillaby-zenity-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string display = (dir / "display").string();
  // Xvfb picks a free display and writes its number to descriptor 3, here a file. The shell
  // creates that file empty at once, so the loop waits for content, 600 times 0.1 s. It exits with
  // 0 even when time runs out, which is why the file is checked again below.
  ASSERT_EQ(std::system(("Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>'" + display + "' 2>/dev/null & echo $! > '" +
                         (dir / "pid").string() + "'; for i in $(seq 600); do [ -s '" + display + "' ] && break; sleep 0.1; done")
                            .c_str()),
            0);
  auto number = rt::files::readFile(display);
  ASSERT_TRUE(number && !number->empty()) << "Xvfb gave no display within a minute";
  // The number comes with a line end: "99\n" becomes ":99".
  std::string screen = ":" + std::string(number->begin(), number->end());
  while (!screen.empty() && (screen.back() == '\n' || screen.back() == ' ')) screen.pop_back();
  ::setenv("DISPLAY", screen.c_str(), 1);
  test_portal::PrivateBus bus;  // no portal: zenity it is
  // The program path keeps its default here, unlike in noPrograms().
  rt::photo::DesktopSources::Setup setup;
  setup.chooser.busAddress = bus.address();
  use(setup);
  host->tap("*/btnGallery");
  bool picked = false;
  // The typing happens on a second thread because this one must keep the loop running for the pick
  // to arrive. The plain bool is read only after join(), which orders the write before the read.
  std::thread user([&] { picked = chooseruser::pick("Choose a photo", kGallery.string()); });
  bool settled = host->loop().runUntil([&] { return host->popups().empty(); }, 120000);
  user.join();
  EXPECT_TRUE(picked) << "the chooser showed and took the typed path";
  EXPECT_TRUE(settled) << "the pick reached the app: " << host->popups().size() << " popups stay";
  EXPECT_TRUE(framed(640, 480));
  // The process id is read from a file in the folder, so this must come before remove_all().
  std::system(("kill $(cat '" + (dir / "pid").string() + "') 2>/dev/null").c_str());
  ::unsetenv("DISPLAY");
  fs::remove_all(dir);
}

class DesktopCamera : public DesktopPhoto {
 protected:
  // A fatal failure in here makes GoogleTest skip the test body, so the tests below start with a
  // live preview.
  void SetUp() override {
    DesktopPhoto::SetUp();
    rt::photo::DesktopSources::Setup setup;
    // FFmpeg's lavfi input generates the frames itself, 640 by 480 at 20 a second, so no webcam is
    // needed.
    setup.camera = {"lavfi", "testsrc2=size=640x480:rate=20"};
    use(setup);
    host->tap("*/btnTakePhoto");
    // The preview shows the live picture.
    bool live = host->loop().runUntil(
        [&] {
          // The lookup throws when the path is missing, so the overlay has to be there already;
          // only its image may come late. The picture is found by position, as the overlay's
          // second child.
          auto overlay = std::dynamic_pointer_cast<rt::Container>(host->find("/cameraPreview"));
          auto picture = std::dynamic_pointer_cast<rt::Picture>(overlay->children().at(1));
          return picture && picture->image();
        },
        10000);
    ASSERT_TRUE(live);
    EXPECT_EQ(host->popups(), Popups{"LoadingPopup"});
  }
};

TEST_F(DesktopCamera, ShutterTakesTheShot) {
  host->screenshot(fs::path(QUILLABY_BINARY_DIR) / "screenshots/photos/camera-preview.png");
  host->tap("/cameraPreview/btnShutter");
  settle();
  EXPECT_TRUE(framed(640, 480)) << "a desktop shot is not turned";
  EXPECT_THROW(host->find("/cameraPreview"), hosts::StepError) << "the preview is gone";
}

TEST_F(DesktopCamera, CancelLeavesTheFingerAsItWas) {
  host->tap("/cameraPreview/btnCancelCamera");
  settle();
  EXPECT_TRUE(unchanged());
  EXPECT_THROW(host->find("/cameraPreview"), hosts::StepError);
}

}  // namespace
