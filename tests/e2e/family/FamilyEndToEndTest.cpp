// The whole journey on an emulated iPhone under the headless host, as a parent would take it: a new
// account at a real account server, a new family built through the hand, the choose-photo popup and
// the gallery, the framing, member and voice screens; the family saved, the app started again, signed
// in with the entries it kept, the family opened and filmed; the video-ready popup saves it to the
// gallery and hands it to Facebook and Instagram through the share extension. The video shows each
// framed photo on its own finger and plays each recorded answer.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "app/data/ScreenName.hpp"
#include "app/manager/SessionRepository.hpp"
#include "runtime/core/Files.hpp"
#include "runtime/media/Sound.hpp"
#include "runtime/media/VideoEncoder.hpp"
#include "app/screen/FinalScreen.hpp"
#include "app/screen/RecordVoiceScreen.hpp"
#include "app/screen/SetImageScreen.hpp"
#include "tests/e2e/family/FamilyPhotos.hpp"
#include "tests/flows/video/VideoKit.hpp"
#include "tests/unit/app/accounts/AccountServers.hpp"
#include "app/song/VideoConvertionHelper.hpp"
#include "app/song/VoiceTuneHelper.hpp"

namespace {

using namespace videokit;
using namespace familyphotos;

constexpr double FRAME = 50;
Application& app() { return Application::instance(); }
FamilyDraft& data() { return app().draft(); }

hosts::HeadlessOptions on(const fs::path& dataDir, const std::string& accountServer) {
  hosts::HeadlessOptions o;
  o.profile = "iphone";
  o.dataDir = dataDir;
  o.app.accountServerUrl = o.app.probeUrl = accountServer;
  return o;
}

// Until the account server's reply has been handled and the menu shows.
void waitForTheMenu(hosts::HeadlessHost& host) {
  EXPECT_TRUE(host.loop().runUntil([&] { return host.currentScreen() == "MenuScreen" && host.popups().empty(); }, 20000))
      << host.currentScreen();
}

void waitForScreen(hosts::HeadlessHost& host, const std::string& name, double limitMs = 15000) {
  for (double end = host.loop().now() + limitMs; host.currentScreen() != name && host.loop().now() < end;) host.advance(FRAME);
  ASSERT_EQ(host.currentScreen(), name);
}

// A sung answer of its own for each finger: a tone, 3.7 s, as the microphone gives it.
fs::path answerFixture(const fs::path& dir, int n) {
  fs::path wav = dir / ("answer-" + std::to_string(n) + ".wav");
  run("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=" + std::to_string(220 + 110 * n) +
      ":sample_rate=44100:duration=3.7 -ac 1 -c:a pcm_s16le " + shellArg(wav));
  return wav;
}

// One finger through the chain: press, the choose-photo popup, the photo from the gallery (the
// image-picker extension answers with it), framing on its middle, member, recorded answer.
void editFinger(hosts::HeadlessHost& host, int n, const fs::path& photo, const fs::path& answer) {
  host.run("photo gallery " + photo.string());
  host.emulator().microphoneFixture = answer.string();
  host.tap("*/mcFinger" + std::to_string(n));
  ASSERT_EQ(data().curFingerNum(), n);
  ASSERT_EQ(host.popups(), std::vector<std::string>{"ChoosePhotoPopup"});
  if (n == 1) host.screenshot(shot("../family/e2e-choose-photo.png"));
  host.tap("*/btnGallery");
  host.run("wait-until-screen SetImageScreen 10000");
  ASSERT_TRUE(host.popups().empty()) << "the loading popup closes with the pick";

  auto& framing = dynamic_cast<SetImageScreen&>(*app().screen().curScreen());
  const rt::Rect& w = framing.window();
  rt::Point c = framing.content()->localToGlobal({w.x + w.width / 2, w.y + w.height / 2});
  rt::Point to = framing.content()->localToGlobal({w.x + w.width / 2 - kShiftX, w.y + w.height / 2 - kShiftY});
  rt::Stage& stage = host.stage();
  stage.pointerDown(1, c.x, c.y);
  for (int i = 1; i <= 5; ++i) {
    stage.pointerMove(1, c.x + (to.x - c.x) * i / 5, c.y + (to.y - c.y) * i / 5);
    host.advance(FRAME);
  }
  stage.pointerUp(1, to.x, to.y);
  host.advance(300);
  if (n == 1) host.screenshot(shot("../family/e2e-framing.png"));
  host.tap("*/btnDone");
  waitForScreen(host, "SetMemberScreen");

  const Member& m = kMembers[n - 1];
  for (int i = 0; i < m.presses; ++i) host.tap("*/" + std::string(m.arrow));
  if (n == 1) host.screenshot(shot("../family/e2e-member.png"));
  host.tap("*/btnDone");
  waitForScreen(host, "RecordVoiceScreen");
  host.tap("*/btnRecord");
  waitForScreen(host, "SetFingersScreen", 15000);
}

// What the first filmed frame showed at each photo's centre, and when each answer's zoom came, in
// milliseconds since the encoder started.
struct Filmed {
  int restFrame = -1;
  std::array<rt::Point, 5> centres{};
  std::vector<std::pair<int, double>> answers;  // finger, time
};

Filmed filmFromTheVideoMenu(hosts::HeadlessHost& host) {
  Filmed f;
  double started = -1;
  rt::Listeners status;
  status.add(host.services().encoder, "status", [&](rt::Event& e) {
    if (e.code == "started") started = host.loop().now();
  });
  host.tap("*/btnCreate");
  int waves = 0;
  for (double limit = host.loop().now() + 150000; host.loop().now() < limit;) {
    host.advance(FRAME);
    auto screen = std::dynamic_pointer_cast<FinalScreen>(app().screen().curScreen());
    if (!screen) {
      if (started >= 0) break;
      continue;
    }
    if (started >= 0 && f.restFrame < 0) {
      f.restFrame = static_cast<int>(app().videoHelper().framesAdded()) - 1;
      for (int i = 0; i < 5; ++i)
        f.centres[i] = host.find("*/mcHandAnim/mcHand/mcFingerImage" + std::to_string(i + 1))->localToGlobal({0, 0});
    }
    if (screen->numHandWaves() > waves) f.answers.emplace_back(screen->numHandWaves(), host.loop().now() - started);
    waves = screen->numHandWaves();
    if (started >= 0 && !host.services().encoder.isRecording()) {
      host.loop().runUntil([] { return !std::dynamic_pointer_cast<FinalScreen>(app().screen().curScreen()); }, 60000);
    }
  }
  return f;
}

// How alike a stretch of the sound track is to a recorded voice, at the best lag within 150 ms.
double likeness(const std::vector<float>& track, double atS, const std::vector<float>& voice) {
  const std::size_t from = 4410, len = 44100 * 3;  // 0.1 s to 3.1 s of the answer
  double best = 0;
  for (int lag = -6615; lag <= 6615; lag += 21) {
    long start = static_cast<long>(atS * 44100) + lag;
    if (start + static_cast<long>(from) < 0 || static_cast<std::size_t>(start) + from + len > track.size()) continue;
    double xy = 0, xx = 0, yy = 0;
    for (std::size_t i = 0; i < len; i += 3) {
      double x = track[static_cast<std::size_t>(start) + from + i], y = voice[from + i];
      xy += x * y;
      xx += x * x;
      yy += y * y;
    }
    if (xx > 0 && yy > 0) best = std::max(best, xy / std::sqrt(xx * yy));
  }
  return best;
}

}  // namespace

// The photo of finger n as the gallery holds it: a PNG, so the mark keeps its exact colour.
fs::path galleryPhoto(const fs::path& dir, int n) {
  fs::path file = dir / ("gallery-" + std::to_string(n) + ".png");
  auto png = unframed(kMarks[n - 1])->encodePng();
  EXPECT_TRUE(rt::files::writeFileAtomic(file, png, nullptr));
  return file;
}

TEST(FamilyEndToEnd, ANewUserBuildsAFamilyOnAnIPhoneFilmsItAfterARestartAndSavesAndSharesTheVideo) {
  accounts_test::AccountServerProcess accounts;
  accounts_test::TempFolder dir;
  {
    hosts::HeadlessHost host(on(dir.path, accounts.url()));
    host.advance(1500);
    host.tap("*/btnNewAccount");
    host.advance(1000);
    host.type("*/txtEmail", "grandpa@example.org");
    host.type("*/txtPassword", "pipe and slippers");
    host.tap("*/btnContinue");
    waitForTheMenu(host);
    host.tap("*/btnCreate");
    ASSERT_EQ(host.currentScreen(), "VideoMenuScreen");
    host.tap("*/btnPhotos");
    ASSERT_EQ(host.currentScreen(), "SetFingersScreen");
    for (int n = 1; n <= 5; ++n) {
      SCOPED_TRACE("finger " + std::to_string(n));
      editFinger(host, n, galleryPhoto(dir.path, n), answerFixture(dir.path, n));
      if (::testing::Test::HasFatalFailure()) return;
    }
    host.tap("*/btnRight");
    host.screenshot(shot("../family/e2e-hand.png"));
    host.tap("*/btnDone");
    waitForScreen(host, "VideoMenuScreen");
    host.tap("*/btnBackgrounds");
    host.tap("*/btnRight");
    host.tap("*/btnRight");
    host.tap("*/btnDone");
    ASSERT_EQ(host.currentScreen(), "VideoMenuScreen");
    ASSERT_EQ(Application::instance().repository().sessions().size(), 1u);
  }

  // The emulated phone's gallery is the desktop's videos folder: the test's own.
  const fs::path gallery = dir.path / "gallery";
  ::setenv("XDG_VIDEOS_DIR", gallery.c_str(), 1);
  struct Unset {
    ~Unset() { ::unsetenv("XDG_VIDEOS_DIR"); }
  } unset;
  hosts::HeadlessHost host(on(dir.path, accounts.url()));
  host.advance(1500);
  host.tap("*/btnLogin");
  host.tap("*/btnContinue");
  waitForTheMenu(host);
  EXPECT_TRUE(accounts.waitFor("checkLogin", "signed-in"));
  host.tap("*/btnPlay");
  host.tap("*/btnSession1");
  ASSERT_EQ(host.currentScreen(), "VideoMenuScreen");
  EXPECT_EQ(data().curHandNum(), 2);
  EXPECT_EQ(data().curBackgroundNum(), 3);
  // Each answer as the song sings it: the take brought in tune and on the beat.
  const auto sung = VoiceTuneHelper::answerTakes(data().family());
  std::array<std::vector<float>, 5> voices;
  for (int n = 1; n <= 5; ++n) {
    SCOPED_TRACE("finger " + std::to_string(n));
    EXPECT_EQ(data().family().finger(n).member, kMembers[n - 1].type);
    auto photo = data().family().finger(n).photo;
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->width(), 420);
    EXPECT_EQ(photo->height(), 500);
    EXPECT_EQ(photo->getPixel32(210, 250), kMarks[n - 1]) << "framed on the photo's middle";
    auto voice = data().family().finger(n).voice;
    ASSERT_TRUE(voice);
    EXPECT_NEAR(static_cast<double>(voice->size() / 4), 163170, 2205) << "a whole take";
    const auto& sound = sung[static_cast<std::size_t>(n - 1)];
    ASSERT_TRUE(sound);
    voices[n - 1].assign(sound->samples().begin(), sound->samples().end());
  }

  Filmed f = filmFromTheVideoMenu(host);
  ASSERT_EQ(host.currentScreen(), "VideoMenuScreen");
  ASSERT_EQ(f.answers.size(), 10u);
  const fs::path file = rt::files::resolve("videos/video.mp4");

  SCOPED_TRACE("saved and shared from the video-ready popup");
  ASSERT_EQ(host.popups(), std::vector<std::string>{"VideoReadyPopup"});
  host.tap("*/btnSaveAndShare");
  host.screenshot(shot("../family/e2e-video-ready.png"));
  host.tap("*/btnGalleryIOS");
  host.run("wait-until-popup VideoSavedPopup 10000");
  host.tap("*/btnOK");
  ASSERT_EQ(host.popups(), std::vector<std::string>{"VideoReadyPopup"});
  std::vector<fs::path> saved;
  for (const auto& e : fs::directory_iterator(gallery)) saved.push_back(e.path());
  ASSERT_EQ(saved.size(), 1u) << "one video in the gallery";
  EXPECT_EQ(accounts_test::slurp(saved[0]), accounts_test::slurp(file)) << "the gallery has the video as it was made";
  const std::vector<std::string> attachment{file.string() + "|native|video/mp4|Video_Test"};
  host.tap("*/btnFacebookIOS");
  host.run("wait-until-popup VideoReadyPopup 10000");  // back from the Facebook app
  host.tap("*/btnInstagramIOS");
  host.run("wait-until-popup VideoReadyPopup 10000");
  const auto& calls = host.shareSide()->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].function, "composeFacebook");
  EXPECT_EQ(calls[0].args, (std::vector<rt::NativeArg>{std::string("Test FB"), attachment}));
  EXPECT_EQ(calls[1].function, "sendInstagram");
  EXPECT_EQ(calls[1].args, std::vector<rt::NativeArg>{attachment});

  auto info = probe(file);
  const int width = std::stoi(info["0.width"]), height = std::stoi(info["0.height"]);
  auto frame = frames(file, {f.restFrame}, width, height);
  ASSERT_EQ(frame.size(), 1u);
  for (int k = 0; k < 5; ++k) {
    const double toVideo = double(width) / host.stage().fullScreenHeight();  // stage to frame, back in portrait
    EXPECT_LT(frame[0].distance(f.centres[k].x * toVideo, f.centres[k].y * toVideo, kMarks[k]), 40)
        << "finger " << k + 1 << " wears its own framed photo";
  }
  run("ffmpeg -nostdin -loglevel error -y -i " + shellArg(file) + " -vf \"select='eq(n\\," +
      std::to_string(f.restFrame) + ")'\" -frames:v 1 " + shellArg(shot("../family/e2e-video-at-rest.png")));

  auto sound = monoSound(file);
  for (const auto& [finger, ms] : f.answers) {
    SCOPED_TRACE("answer of finger " + std::to_string(finger) + " at " + std::to_string(ms) + " ms");
    EXPECT_GT(likeness(sound, ms / 1000, voices[finger - 1]), 0.5) << "the finger's own recorded answer plays";
    EXPECT_LT(likeness(sound, ms / 1000, voices[finger % 5]), 0.2) << "not another finger's";
    EXPECT_LT(likeness(sound, ms / 1000 - 3.5, voices[finger - 1]), 0.2) << "and not before its turn";
  }
}
