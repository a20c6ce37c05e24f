// A parent signs in in the desktop window under Xvfb, opens the family saved on the device and makes
// its video: the song is filmed on its own clock and the MP4 has picture and sound the song's length.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>

#include "app/abstract/FamilySession.hpp"
#include "app/data/PopupName.hpp"
#include "app/data/ScreenName.hpp"
#include "hosts/headless/HeadlessHost.hpp"
#include "app/manager/FamilyDraft.hpp"
#include "app/manager/SessionRepository.hpp"
#include "tests/flows/video/VideoKit.hpp"
#include "tests/e2e/WindowDriver.hpp"
#include "tests/unit/app/accounts/AccountServers.hpp"
#include "tests/unit/runtime/store/keyring/PrivateSecretService.hpp"

using namespace accounts_test;

namespace {

// The window signs in and keeps the password: a Secret Service of the test's own answers it.
const auto* const secretService = ::testing::AddGlobalTestEnvironment(new PrivateSecretServiceEnvironment);

bool onPath(const char* tool) { return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0; }

// The family a parent saved earlier, in the app's storage folder; and where the desktop run presses,
// as fractions of the screen, read off the same screens headless.
std::map<std::string, rt::Point> seedFamilyAndFindButtons(const AccountServerProcess& accounts, const fs::path& data) {
  hosts::HeadlessOptions options;
  options.app.accountServerUrl = options.app.probeUrl = accounts.url();
  options.dataDir = data;
  hosts::HeadlessHost host(options);
  videokit::setFamily({{"photo-portrait.jpg", 300, 400, 0xFFFF0000, 1, nullptr},
                       {"photo-landscape.jpg", 400, 300, 0xFF00FF00, 2, videokit::toneVoice(880, 3.7)},
                       {"photo-portrait.jpg", 300, 300, 0xFF0000FF, 3, nullptr},
                       {"photo-landscape.jpg", 320, 400, 0xFFFFFF00, 16, nullptr},
                       {"photo-portrait.jpg", 400, 400, 0xFFFF00FF, 17, nullptr}},
                      2, 3);
  EXPECT_TRUE(Application::instance().draft().saveFamily());

  std::map<std::string, rt::Point> points;
  auto take = [&](const std::string& name) {
    rt::Rect r = host.find("*/" + name)->getBounds(&host.stage());
    points[name] = {(r.x + r.width / 2) / host.stage().fullScreenWidth(), (r.y + r.height / 2) / host.stage().fullScreenHeight()};
  };
  host.advance(1500);
  take("btnLogin");
  host.tap("*/btnLogin");
  for (const char* name : {"txtEmail", "txtPassword", "btnContinue"}) take(name);
  Application::instance().screen().showScreen(ScreenName::MENU_SCREEN);
  take("btnPlay");
  host.tap("*/btnPlay");
  take("btnSession1");
  host.tap("*/btnSession1");
  EXPECT_EQ(host.currentScreen(), "VideoMenuScreen");
  take("btnCreate");
  // The popup as the first video of the family shows it; the record stays as it was.
  Application::instance().screen().showPopup(PopupName::VIDEO_READY_POPUP);
  take("btnSaveAndShare");
  host.tap("*/btnSaveAndShare");
  take("btnGalleryAndroid");
  Application::instance().screen().hidePopup();
  Application::instance().repository().getCurSession()->videoTime = std::numeric_limits<double>::quiet_NaN();
  return points;
}

}  // namespace

TEST(DesktopVideo, ASavedFamilyIsFilmedInTheWindowWithPictureAndSound) {
  if (!onPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(onPath("xdotool")) << "xdotool is needed to click (scripts/setup installs it)";
  AccountServerProcess accounts;
  TempFolder dir;
  const std::string email = "gran@example.org", password = "knit 2 purl 2";
  ASSERT_EQ(std::system(("curl -sf -o /dev/null --data-urlencode systemCall=createUser --data-urlencode 'username=" + email +
                         "' --data-urlencode 'password=" + password + "' '" + accounts.url() + "adduser.php'")
                            .c_str()),
            0);
  const fs::path data = dir.path / "app";
  auto points = seedFamilyAndFindButtons(accounts, data);
  Application::reset();

  auto click = [&](const std::string& what) { return windowdriver::click(points.at(what).x, points.at(what).y); };
  const fs::path video = data / "videos/video.mp4";
  std::string driver =
      "export XDG_DATA_HOME=\"$OUT/xdg\" XDG_VIDEOS_DIR=\"$OUT/videos\"\n"
      "launch video --data '" + data.string() + "' --account-server '" + accounts.url() + "'\n"
      "window '^Quillaby - desktop$'\nstate StartScreen\n" +
      click("btnLogin") + "state LoginScreen\n" + click("txtEmail") + "state 'LoginScreen editing txtEmail'\n" +
      "xdotool type --delay 30 '" + email + "'\n" + click("txtPassword") + "state 'LoginScreen editing txtPassword'\n" +
      "xdotool type --delay 30 '" + password + "'\npress LoginScreen " + click("btnContinue") +
      "logged '" + accounts.logFile().string() + "' ' checkLogin 200 signed-in '\nstate MenuScreen\n" + click("btnPlay") +
      "state 'MenuScreen SessionsPopup'\n" + click("btnSession1") + "state VideoMenuScreen\n" + click("btnCreate") +
      "created=$(date +%s%N)\nstate FinalScreen\n"
      // The song takes its own time on the real clock, then the video is encoded and offered.
      "state 'VideoMenuScreen VideoReadyPopup' 900\n"
      // For bench/hosts/desktop-filming, which runs this test idle and loaded.
      "echo \"from the Create press to the video-ready popup: $(( ($(date +%s%N) - created) / 1000000 )) ms\"\n"
      "[ -s '" + video.string() + "' ] || { echo 'the video is offered but not there'; exit 1; }\n" +
      click("btnSaveAndShare") + click("btnGalleryAndroid") + "state 'VideoMenuScreen VideoReadyPopup VideoSavedPopup'\n"
      "quit\n";
  windowdriver::Outcome run = windowdriver::run(dir.path, driver, 1200);
  ASSERT_EQ(run.status, 0) << run.log << accounts.log();
  if (auto at = run.log.find("from the Create press"); at != std::string::npos)
    std::printf("%s\n", run.log.substr(at, run.log.find('\n', at) - at).c_str());

  auto info = videokit::probe(video);
  EXPECT_EQ(info["0.codec_name"], "h264");
  EXPECT_EQ(info["0.r_frame_rate"], "20/1");
  EXPECT_EQ(info["1.codec_name"], "aac");
  EXPECT_EQ(info["1.sample_rate"], "44100");
  EXPECT_EQ(info["1.channels"], "2");
  // Filmed on the song's own clock, not the sound device's (SDL's dummy driver here, which sleeps
  // rather than keeps time): the 86.85 s song exactly, the two tracks equally long.
  double seconds = std::stod(info["format.duration"]);
  EXPECT_NEAR(seconds, 86.85, 0.1);
  auto tracks = videokit::run("ffprobe -v error -show_entries stream=duration -of csv=p=0 " + videokit::shellArg(video));
  double videoSeconds = 0, soundSeconds = 0;
  std::istringstream(tracks) >> videoSeconds >> soundSeconds;
  EXPECT_NEAR(videoSeconds, soundSeconds, 0.1) << "picture and sound stay in step";
  SCOPED_TRACE("saved to the gallery");
  std::vector<fs::path> saved;
  for (const auto& e : fs::directory_iterator(dir.path / "videos")) saved.push_back(e.path());
  ASSERT_EQ(saved.size(), 1u) << run.log;
  EXPECT_EQ(saved[0].extension(), ".mp4");
  EXPECT_EQ(slurp(saved[0]), slurp(video)) << "the gallery has the video as it was made";
  // Every frame of picture and sound decodes: one checksum line each, by stream.
  std::istringstream decoded(videokit::run("ffmpeg -nostdin -v error -i " + videokit::shellArg(saved[0]) +
                                           " -map 0:v -map 0:a -f framemd5 -"));
  int pictures = 0, sounds = 0;
  for (std::string line; std::getline(decoded, line);) {
    pictures += line.starts_with("0,");
    sounds += line.starts_with("1,");
  }
  EXPECT_GT(pictures, 80 * 20) << "the picture of the whole song";
  EXPECT_GT(sounds, 80 * 44100 / 1024) << "the sound of the whole song";
  fs::create_directories(fs::path(QUILLABY_BINARY_DIR) / "screenshots");
  fs::copy_file(video, fs::path(QUILLABY_BINARY_DIR) / "screenshots/desktop-video.mp4", fs::copy_options::overwrite_existing);
}
