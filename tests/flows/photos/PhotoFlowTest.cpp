// The choose-photo popup and the photo sources behind it, on emulated devices under the headless
// host: permissions on Android, the image-picker extension's answers, the runtime camera's quarter
// turn, missing sources, failures and late answers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>

#include "app/Application.hpp"
#include "app/Quillaby.hpp"
#include "app/data/PopupName.hpp"
#include "app/data/ScreenName.hpp"
#include "hosts/headless/HeadlessHost.hpp"
#include "app/manager/FamilyDraft.hpp"
#include "app/manager/ScreenManager.hpp"
#include "runtime/core/Files.hpp"
#include "runtime/photo/MediaSource.hpp"
#include "app/screen/SetImageScreen.hpp"
#include "tests/unit/runtime/core/JpegFixtures.hpp"

namespace {
namespace fs = std::filesystem;
using Popups = std::vector<std::string>;

class PhotoFlow : public testing::Test {
 protected:
  // The app on a device, on the video menu with the choose-photo popup open for finger 3, which
  // already wears a photo.
  void open(const std::string& profile, const std::function<void(rt::EmulatedDevice&)>& edit = {}) {
    host.reset();  // one host at a time
    hosts::HeadlessOptions options;
    options.profile = profile;
    host = std::make_unique<hosts::HeadlessHost>(options);
    if (edit) edit(host->emulator());
    host->advance(1500);
    app().screen().showScreen(ScreenName::VIDEO_MENU_SCREEN);
    data().setFingerNum(3);
    data().setFingerImage(before);
    app().screen().showPopup(PopupName::CHOOSE_PHOTO_POPUP);
    ASSERT_EQ(host->popups(), Popups{"ChoosePhotoPopup"});
  }
  void TearDown() override { host.reset(); }

  static Application& app() { return Application::instance(); }
  static FamilyDraft& data() { return app().draft(); }
  // Until the loading popup has given way (the decoder runs on its own thread).
  void settle(const std::string& popup = "none") { host->run("wait-until-popup " + popup + " 5000"); }
  bool logged(const std::string& text) const {
    for (const auto& line : host->logLines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  bool framing() const { return app().screen().curScreen()->isInstanceOf(ScreenName::SET_PHOTO_SCREEN); }
  // The photo the framing screen was handed; the finger keeps its own until the framing is done.
  static rt::ImagePtr picked() {
    auto* framing = dynamic_cast<SetImageScreen*>(app().screen().curScreen().get());
    return framing ? framing->photo() : nullptr;
  }
  bool unchanged() const { return data().family().finger(3).photo == before && app().screen().curScreen()->isInstanceOf(ScreenName::VIDEO_MENU_SCREEN); }

  std::unique_ptr<hosts::HeadlessHost> host;
  rt::ImagePtr before = std::make_shared<rt::Image>(4, 4, false, 0xFF00FF00);
};

// The status is what the device reports before the tap; the answer is what a request would get,
// and it matters only if one is made.
struct PermissionCase {
  const char* button;
  const char* status;
  const char* answer;
};

class AndroidPermission : public PhotoFlow, public testing::WithParamInterface<PermissionCase> {};

// status x answer -> asked, launched, permission popup; the choose-photo popup is closed either way.
TEST_P(AndroidPermission, AsksOnlyWhenNotGrantedAndGoesOnOnlyWhenGranted) {
  const PermissionCase& c = GetParam();
  bool camera = std::string(c.button) == "btnTakePhoto";
  open("android-phone", [&](rt::EmulatedDevice& p) {
    for (auto* s : {&p.cameraService, &p.photoLibrary}) {
      s->permission = c.status;
      s->requestAnswer = c.answer;
    }
  });
  bool asked = std::string(c.status) != "granted";
  bool launched = !asked || std::string(c.answer) == "granted";
  host->tap(std::string("*/") + c.button);
  EXPECT_EQ(host->popups(), asked ? Popups{"ChoosePhotoPopup"} : Popups{"LoadingPopup"}) << "asked first";
  host->advance(400);
  if (!launched) {
    EXPECT_EQ(host->popups(), Popups{camera ? "CameraPermissionPopup" : "GalleryPermissionPopup"});
    host->advance(5000);
    EXPECT_TRUE(unchanged());
    return;
  }
  settle();
  EXPECT_EQ(host->popups(), Popups{});
  EXPECT_TRUE(framing());
  ASSERT_TRUE(picked());
  EXPECT_EQ(data().family().finger(3).photo, before) << "the finger keeps its photo until it is framed";
  // The camera's landscape shot comes turned; the gallery's landscape picture as it is.
  EXPECT_EQ(picked()->width(), camera ? 480 : 640);
  EXPECT_EQ(camera ? rt::CameraUI::permissionStatus() : rt::CameraRoll::permissionStatus(), asked ? c.answer : "granted");
}

// The rows with "granted" and then "denied" fail if the app asks without need; "denied" and then
// "granted" shows that an earlier refusal is asked about again.
INSTANTIATE_TEST_SUITE_P(Cases, AndroidPermission,
                         testing::Values(PermissionCase{"btnTakePhoto", "unknown", "granted"},
                                         PermissionCase{"btnTakePhoto", "unknown", "denied"},
                                         PermissionCase{"btnTakePhoto", "denied", "granted"},
                                         PermissionCase{"btnTakePhoto", "granted", "denied"},
                                         PermissionCase{"btnGallery", "unknown", "granted"},
                                         PermissionCase{"btnGallery", "denied", "denied"},
                                         PermissionCase{"btnGallery", "granted", "denied"}));

TEST_F(PhotoFlow, IosAndDesktopNeverAsk) {
  for (const char* profile : {"iphone", "desktop"}) {
    for (const char* button : {"*/btnTakePhoto", "*/btnGallery"}) {
      SCOPED_TRACE(std::string(profile) + " " + button);
      open(profile, [](rt::EmulatedDevice& p) {
        p.imagePicker = {};  // the runtime services, whose permission reads as refused
        p.cameraService.permission = p.photoLibrary.permission = "denied";
        p.cameraService.requestAnswer = p.photoLibrary.requestAnswer = "denied";
      });
      host->tap(button);
      EXPECT_EQ(host->popups(), Popups{"LoadingPopup"});
      settle();
      EXPECT_TRUE(picked());
    }
  }
}

struct ExtensionCase {
  const char* answer;
  bool picked;
  const char* popup = "none";  // what says why nothing was picked
};

class ExtensionAnswer : public PhotoFlow, public testing::WithParamInterface<ExtensionCase> {};

TEST_P(ExtensionAnswer, OnlyJpegBytesMakeAPhoto) {
  const ExtensionCase& c = GetParam();
  open("iphone", [&](rt::EmulatedDevice& p) { p.imagePicker.answer = c.answer; });
  host->tap("*/btnTakePhoto");
  EXPECT_EQ(host->popups(), Popups{"LoadingPopup"});
  host->advance(400);
  settle(c.popup);
  EXPECT_EQ(host->popups(), std::string(c.popup) == "none" ? Popups{} : Popups{c.popup}) << "the loading popup is closed";
  if (!c.picked) {
    EXPECT_TRUE(unchanged());
    EXPECT_EQ(logged("Media error"), std::string(c.answer) == "undecodable");
    return;
  }
  rt::ImagePtr photo = picked();
  ASSERT_TRUE(photo) << "the framing screen shows the photo";
  EXPECT_EQ(photo->width(), 480);
  EXPECT_EQ(photo->height(), 640);
  EXPECT_FALSE(photo->transparent());
  EXPECT_TRUE(logged("ImagePickHelper - JPEG bytes:"));
}

INSTANTIATE_TEST_SUITE_P(Answers, ExtensionAnswer,
                         testing::Values(ExtensionCase{"jpeg", true}, ExtensionCase{"status", false},
                                         ExtensionCase{"picture", false}, ExtensionCase{"cancel", false},
                                         ExtensionCase{"undecodable", false, "CameraFailedPopup"}));

TEST_F(PhotoFlow, AndroidCameraShotIsTurnedClockwise) {
  open("android-phone", [](rt::EmulatedDevice& p) { p.cameraService.permission = "granted"; });
  host->tap("*/btnTakePhoto");
  settle();
  rt::ImagePtr photo = picked();
  ASSERT_TRUE(photo);
  ASSERT_EQ(photo->width(), 480);
  ASSERT_EQ(photo->height(), 640);
  // The red corner, top left as shot, is now top right.
  auto red = [&](int x, int y) {
    std::uint32_t px = photo->getPixel32(x, y);
    return ((px >> 16) & 0xFF) > 200 && ((px >> 8) & 0xFF) < 60 && (px & 0xFF) < 60;
  };
  EXPECT_TRUE(red(480 - 40, 40));
  EXPECT_FALSE(red(40, 40));
  EXPECT_FALSE(red(480 - 40, 640 - 40));
}

// No gallery: nothing to pick from, and nothing to say. No camera: the parent hears so.
TEST_F(PhotoFlow, NoSourceAnswersInsideTheCall) {
  for (const char* button : {"*/btnTakePhoto", "*/btnGallery"}) {
    SCOPED_TRACE(button);
    const bool camera = std::string(button) == "*/btnTakePhoto";
    open("desktop", [](rt::EmulatedDevice& p) { p.cameraService.supported = p.photoLibrary.supported = false; });
    host->tap(button);
    EXPECT_EQ(host->popups(), camera ? Popups{"NoCameraPopup"} : Popups{}) << "within the tap";
    EXPECT_TRUE(unchanged());
    EXPECT_TRUE(logged(camera ? "Camera is not available on this device" : "Image browsing is not supported on this device."));
  }
}

// Every photo that cannot be had leaves the finger as it was; a file that is no photo, a damaged
// one and a failing camera say why in a message popup that OK closes (a cancel, or a gallery that
// cannot be shown, leave quietly).
TEST_F(PhotoFlow, CancelsAndFailuresOfTheRuntimeSourcesLeaveTheFingerAsItWas) {
  namespace jf = jpeg_fixture;
  const fs::path files = fs::path(::testing::TempDir()) / ("quillaby-bad-photos-" + std::to_string(::getpid()));
  fs::create_directories(files);
  auto noisy = [](int x, int y) { return static_cast<std::uint32_t>((x * 2654435761u) ^ (y * 40503u)) & 0xFFFFFF; };
  const jf::Bytes photo = jf::encode(320, 240, noisy);
  const std::size_t data = jf::find(photo, {0xDA}, true) + 16;
  jf::Bytes damaged = photo;
  damaged[data] = 0xFF;
  damaged[data + 1] = 0xD3;
  const std::string text = "Dear Grandma, here are the photos.\n";
  struct File {
    const char* name;
    jf::Bytes bytes;
  };
  for (const File& f : {File{"letter.jpg", jf::Bytes(text.begin(), text.end())},
                        File{"cut-short.jpg", jf::Bytes(photo.begin(), photo.begin() + static_cast<std::ptrdiff_t>(photo.size() / 2))},
                        File{"damaged.jpg", damaged}}) {
    ASSERT_TRUE(rt::files::writeFileAtomic(files / f.name, f.bytes));
  }
  struct Case {
    const char* button;
    const char* answer;
    const char* file;   // the gallery's photo, when the answer is "photo"
    const char* log;
    const char* popup;  // null: none
  };
  for (Case c : {Case{"*/btnGallery", "cancel", "", "Browse canceled", nullptr},
                 Case{"*/btnGallery", "failure", "", "Media error", nullptr},
                 Case{"*/btnGallery", "undecodable", "", "Media error", "PhotoDamagedPopup"},
                 Case{"*/btnGallery", "photo", "letter.jpg", "not a JPEG or PNG image", "PhotoUnreadablePopup"},
                 Case{"*/btnGallery", "photo", "cut-short.jpg", "JPEG is cut short", "PhotoDamagedPopup"},
                 Case{"*/btnGallery", "photo", "damaged.jpg", "JPEG data is damaged", "PhotoDamagedPopup"},
                 Case{"*/btnTakePhoto", "failure", "", "Media error", "CameraFailedPopup"},
                 Case{"*/btnTakePhoto", "photo", "damaged.jpg", "JPEG data is damaged", "CameraFailedPopup"}}) {
    SCOPED_TRACE(std::string(c.button) + " " + c.answer + " " + c.file);
    open("desktop", [&](rt::EmulatedDevice& p) {
      p.photoLibrary.answer = p.cameraService.answer = c.answer;
      if (*c.file) p.galleryFixture = p.cameraFixture = (files / c.file).string();
    });
    host->tap(c.button);
    host->advance(400);
    settle(c.popup ? c.popup : "none");
    EXPECT_EQ(host->popups(), c.popup ? Popups{c.popup} : Popups{});
    EXPECT_TRUE(unchanged());
    EXPECT_TRUE(logged(c.log));
    if (!c.popup) continue;
    host->screenshot(fs::path(QUILLABY_BINARY_DIR) / "screenshots/photos" / (std::string(c.popup) + ".png"));
    host->tap("*/btnOK");
    EXPECT_EQ(host->popups(), Popups{});
    EXPECT_TRUE(unchanged());
  }
  fs::remove_all(files);
}

TEST_F(PhotoFlow, CloseLeavesEverythingAsItWas) {
  open("android-phone");
  host->tap("*/btnClose");
  EXPECT_EQ(host->popups(), Popups{});
  // Gives anything the close might have left running two seconds to show itself.
  host->advance(2000);
  EXPECT_TRUE(unchanged());
}

TEST_F(PhotoFlow, PermissionAnswerAfterThePopupIsGoneDoesNothing) {
  open("android-phone");
  host->tap("*/btnTakePhoto");
  host->tap("*/btnClose");
  app().screen().showScreen(ScreenName::MENU_SCREEN);
  host->advance(2000);
  EXPECT_EQ(host->popups(), Popups{});
  EXPECT_EQ(data().family().finger(3).photo, before);
  EXPECT_TRUE(app().screen().curScreen()->isInstanceOf(ScreenName::MENU_SCREEN));
}

// The app ends while the picker extension still holds the photo: its late answer reaches nothing.
TEST_F(PhotoFlow, PickerAnswerAfterTheAppHasEndedIsDropped) {
  for (const char* button : {"*/btnTakePhoto", "*/btnGallery"}) {
    SCOPED_TRACE(button);
    open("iphone");
    host->tap(button);
    Quillaby::shutdown();
    host->advance(2000);
    EXPECT_FALSE(logged("ImagePickHelper - status:"));
  }
}

TEST_F(PhotoFlow, ExifRotatedGalleryPhotoArrivesUpright) {
  fs::path file = fs::temp_directory_path() / ("quillaby-exif-" + std::to_string(::getpid()) + ".jpg");
  auto bytes = jpeg_fixture::withOrientation(jpeg_fixture::encode(64, 32, jpeg_fixture::markedCorner), 6);
  ASSERT_TRUE(rt::files::writeFileAtomic(file, bytes));
  open("desktop", [&](rt::EmulatedDevice& p) { p.galleryFixture = file.string(); });
  host->tap("*/btnGallery");
  settle();
  fs::remove(file);
  rt::ImagePtr photo = picked();
  ASSERT_TRUE(photo);
  EXPECT_EQ(photo->width(), 32);
  EXPECT_EQ(photo->height(), 64);
}

// On a phone: the camera and the gallery side by side, centred on the screen, and the close button
// above the gallery's, all inside the screen. The screenshot is for a person to judge.
TEST_F(PhotoFlow, ThePopupShowsItsTwoSourcesSideBySideCentredOnTheScreen) {
  open("iphone");
  EXPECT_EQ(host->popups(), Popups{"ChoosePhotoPopup"});
  const double w = host->stage().fullScreenWidth(), h = host->stage().fullScreenHeight();
  auto bounds = [&](const char* name) { return host->find(std::string("*/") + name)->getBounds(&host->stage()); };
  const rt::Rect camera = bounds("btnTakePhoto"), gallery = bounds("btnGallery"), close = bounds("btnClose");
  for (const rt::Rect& r : {camera, gallery, close}) {
    EXPECT_GE(r.x, 0);
    EXPECT_GE(r.y, 0);
    EXPECT_LE(r.x + r.width, w);
    EXPECT_LE(r.y + r.height, h);
  }
  EXPECT_NEAR(camera.y, gallery.y, 1) << "side by side";
  EXPECT_LT(camera.x + camera.width, gallery.x);
  EXPECT_NEAR(camera.x, w - (gallery.x + gallery.width), w / 100) << "centred";
  EXPECT_LT(close.y + close.height, camera.y) << "the close button above";
  EXPECT_GT(close.x, gallery.x);
  host->screenshot(fs::path(QUILLABY_BINARY_DIR) / "screenshots/photos/choose-photo.png");
}

}  // namespace
