#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "VideoKit.hpp"
#include "app/data/ScreenName.hpp"
#include "app/data/SoundData.hpp"
#include "app/manager/AppSizeManager.hpp"
#include "runtime/core/AppLife.hpp"
#include "runtime/display/Stage.hpp"
#include "tests/unit/runtime/store/local/ReadOnlyFolder.hpp"
#include "runtime/media/VideoEncoder.hpp"
#include "app/screen/FinalScreen.hpp"
#include "app/song/VideoConvertionHelper.hpp"

namespace {
using namespace videokit;

// Pure colours that no scene, hand or member picture uses.
constexpr std::array<std::uint32_t, 5> kMarks{0xFF00FF00, 0xFFFF00FF, 0xFF00FFFF, 0xFFFF0000, 0xFF0000FF};
constexpr double kToneHz = 2500;
constexpr double kFrameMs = 50;

// Five photos of different shapes, a mix of members (13 among them), the fixture voice on finger 2
// and a pure tone on finger 4; fingers 1, 3 and 5 sing the built-in answer.
std::vector<FingerSpec> family() {
  return {{"photo-portrait.jpg", 480, 640, kMarks[0], 1, nullptr},
          {"photo-landscape.jpg", 640, 480, kMarks[1], 13, voice("-i " + shellArg(fixture("voice.wav")))},
          {"photo-landscape.jpg", 360, 360, kMarks[2], 9, nullptr},
          {"photo-portrait.jpg", 240, 640, kMarks[3], 16, toneVoice(kToneHz, 3.7)},
          {"photo-landscape.jpg", 640, 220, kMarks[4], 12, nullptr}};
}

std::shared_ptr<FinalScreen> finalScreen() {
  return std::dynamic_pointer_cast<FinalScreen>(Application::instance().screen().curScreen());
}

// Where each finger's photo centre was on the stage, and the video frame drawn at that moment.
struct Look {
  int videoFrame = -1;
  std::array<rt::Point, 5> centres{};
};
Look look(hosts::HeadlessHost& host) {
  Look l;
  l.videoFrame = static_cast<int>(Application::instance().videoHelper().framesAdded()) - 1;
  for (int i = 0; i < 5; ++i)
    l.centres[i] = host.find("*/mcHandAnim/mcHand/mcFingerImage" + std::to_string(i + 1))->localToGlobal({0, 0});
  return l;
}

// What the stage showed in the middle of one answer (dimmed and fully zoomed).
struct Answer {
  int finger = 0;
  double signalMs = 0;  // loop time of the zoom signal, to a frame
  double midMs = 0;
  // Brightness of the dimmed parts (they stay opaque: alpha is seen as its own check).
  double contentScale = 0, handBrightness = 0;
  rt::Point contentAt;
  std::array<double, 5> holderBrightness{}, iconBrightness{};
  bool allOpaque = true;
  Look look;
};

// One visit of the final screen, watched frame by frame from the create button to the video menu.
struct Filming {
  double startedMs = -1;  // "started"
  double endedMs = -1;    // the last frame filmed
  std::vector<Answer> answers;
  Look atRest;  // the first frame filmed
  std::array<int, 5> iconFrames{};
  bool overlayShown = false;
  bool handMovedAtStart = false;
  std::weak_ptr<FinalScreen> screen;
};

// Taps create on the video menu (or shows the final screen itself) and runs the virtual clock until
// the video menu is back. `during` runs after every frame of the recording with the milliseconds
// since "started".
enum class Open { ByCreateButton, Directly };
Filming film(hosts::HeadlessHost& host, const std::function<void(double)>& during = {}, int screenshots = 0,
             Open open = Open::ByCreateButton) {
  Filming f;
  bool asked = false;  // the encoder has answered at least once
  rt::Listeners status;
  status.add(host.services().encoder, "status", [&](rt::Event& e) {
    asked = true;
    if (e.code == "started") f.startedMs = host.loop().now();
  });
  if (open == Open::ByCreateButton) host.tap("*/btnCreate");
  else Application::instance().screen().showScreen(ScreenName::FINAL_SCREEN);
  int waves = 0;
  std::optional<Answer> pending;
  auto& encoder = host.services().encoder;
  for (double limit = host.loop().now() + 120000; host.loop().now() < limit;) {
    host.advance(kFrameMs);
    auto screen = finalScreen();
    if (!screen) {
      if (asked) break;
      continue;
    }
    if (f.screen.expired()) {
      f.screen = screen;
      for (int i = 0; i < 5; ++i) {
        f.iconFrames[i] = std::static_pointer_cast<rt::Clip>(host.find("*/mcHandAnim/mcHand/mcFingerIcon" +
                                                                        std::to_string(i + 1)))->currentFrame();
      }
    }
    double now = host.loop().now();
    if (f.startedMs >= 0 && f.atRest.videoFrame < 0) f.atRest = look(host);
    if (f.startedMs >= 0 && f.endedMs < 0 && during) during(now - f.startedMs);
    if (screen->numHandWaves() > waves) {
      pending = Answer{};
      pending->finger = screen->numHandWaves();
      pending->signalMs = now;
      pending->midMs = now + 2250;
    }
    waves = screen->numHandWaves();
    if (pending && now >= pending->midMs) {
      Answer a = *pending;
      pending.reset();
      a.contentScale = screen->content()->scaleX();
      a.contentAt = {screen->content()->x(), screen->content()->y()};
      a.look = look(host);
      auto hand = host.find("*/mcHandAnim/mcHand/mcHand");
      a.handBrightness = hand->colorTransform().redMultiplier;
      a.allOpaque = hand->alpha() == 1;
      for (int i = 0; i < 5; ++i) {
        auto holder = host.find("*/mcHandAnim/mcHand/mcFingerImage" + std::to_string(i + 1));
        auto icon = host.find("*/mcHandAnim/mcHand/mcFingerIcon" + std::to_string(i + 1));
        a.holderBrightness[i] = holder->colorTransform().redMultiplier;
        a.iconBrightness[i] = icon->colorTransform().redMultiplier;
        a.allOpaque = a.allOpaque && holder->alpha() == 1 && icon->alpha() == 1;
      }
      if (static_cast<int>(f.answers.size()) < screenshots)
        host.screenshot(shot("answer-" + std::to_string(f.answers.size() + 1) + ".png"));
      f.answers.push_back(a);
    }
    if (f.startedMs >= 0 && f.endedMs < 0 && !encoder.isRecording()) {
      f.endedMs = now;
      f.overlayShown = screen->isOverlayShown();
      if (f.overlayShown && screenshots) host.screenshot(shot("saving.png"));
      // The rest is the encoder's work on its own thread: wait for it in real time, clock standing.
      host.loop().runUntil([] { return !finalScreen(); }, 60000);
    }
  }
  return f;
}

// The answering finger's window on the stage through one answer: its rim inside the frame from the
// zoom signal to the end of the zoom-out, and its pixels while fully zoomed (from just after the zoom
// in to just before the zoom out) the same on every frame.
struct HeldWindow {
  int finger = 0;
  double signalMs = 0;
  bool inside = true;
  int frames = 0, changedPixels = 0;
  std::vector<std::uint32_t> pixels;
};
void watchTheAnsweringWindow(hosts::HeadlessHost& host, std::vector<HeldWindow>& held) {
  auto screen = finalScreen();
  const int finger = screen->numHandWaves();
  const double now = host.loop().now();
  if (finger > 0 && (held.empty() || held.back().finger != finger)) {
    held.emplace_back();
    held.back().finger = finger;
    held.back().signalMs = now;
  }
  if (held.empty()) return;
  HeldWindow& w = held.back();
  const double phase = now - w.signalMs;
  if (phase > FinalScreen::FINGER_SING_TIME) return;
  auto holder = host.find("*/mcHandAnim/mcHand/mcFingerImage" + std::to_string(w.finger));
  const rt::Stage& stage = host.stage();
  for (int k = 0; k < 24; ++k) {
    rt::Point p = holder->localToGlobal({42 * std::cos(k * M_PI / 12), 50 * std::sin(k * M_PI / 12)});
    w.inside = w.inside && p.x >= 0 && p.y >= 0 && p.x < stage.fullScreenWidth() && p.y < stage.fullScreenHeight();
  }
  if (phase < FinalScreen::FINGER_ZOOM_TIME + 100 || phase > FinalScreen::FINGER_SING_TIME - FinalScreen::FINGER_ZOOM_TIME - 50) return;
  // The window (less a unit at its smoothed rim) drawn as the stage draws it, in a box around it.
  rt::Rect box = holder->getBounds(nullptr);
  int x0 = static_cast<int>(box.x), y0 = static_cast<int>(box.y);
  rt::Image crop(static_cast<int>(box.width) + 2, static_cast<int>(box.height) + 2, false);
  rt::drawNode(stage, crop, rt::Matrix::translate(-x0, -y0), true, true);
  std::vector<std::uint32_t> drawn;
  for (int gy = -12; gy <= 12; ++gy)
    for (int gx = -12; gx <= 12; ++gx) {
      double u = gx / 12.0, v = gy / 12.0;
      if (u * u + v * v > 1) continue;
      rt::Point p = holder->localToGlobal({41 * u, 49 * v});
      drawn.push_back(crop.getPixel32(static_cast<int>(p.x) - x0, static_cast<int>(p.y) - y0));
    }
  ++w.frames;
  if (w.pixels.empty()) w.pixels = drawn;
  for (std::size_t i = 0; i < drawn.size(); ++i) w.changedPixels += drawn[i] != w.pixels[i];
}

// H.264 at 20 fps and AAC stereo at 44,100 Hz.
void expectTheAppsFormat(std::map<std::string, std::string>& p, int width, int height) {
  EXPECT_EQ(p["0.codec_name"], "h264");
  EXPECT_EQ(p["0.r_frame_rate"], "20/1");
  EXPECT_EQ(p["0.width"], std::to_string(width));
  EXPECT_EQ(p["0.height"], std::to_string(height));
  EXPECT_EQ(p["1.codec_name"], "aac");
  EXPECT_EQ(p["1.sample_rate"], "44100");
  EXPECT_EQ(p["1.channels"], "2");
}

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

fs::path savedVideo() { return rt::files::resolve("videos/video.mp4"); }

double songMs(const std::vector<FingerSpec>& fingers) {
  auto len = [](const char* name) { return SoundData::sound(name)->lengthMs(); };
  double pass = len(SoundData::MUSIC_START);
  for (const auto& f : fingers) {
    pass += len(SoundData::memberLine(f.type));
    pass += f.voice ? f.voice->size() / 4 * 1000.0 / 44100 : len(SoundData::VOICE_DEFAULT);
  }
  return 2 * pass + len(SoundData::MUSIC_END);
}

class VideoFlow : public ::testing::Test {
 protected:
  explicit VideoFlow(const char* profile = "desktop") : host(options(profile)) {
    host.advance(1600);  // past the intro
  }
  static hosts::HeadlessOptions options(const char* profile) {
    hosts::HeadlessOptions o;
    o.profile = profile;
    return o;
  }
  void showVideoMenu() {
    if (host.currentScreen() != "VideoMenuScreen") Application::instance().screen().showScreen(ScreenName::VIDEO_MENU_SCREEN);
    host.advance(kFrameMs);
  }
  // A made video is offered in the video-ready popup; a failed one leaves no popup.
  void expectBackAtTheVideoMenuInPortrait(const Filming& f,
                                          const std::vector<std::string>& popups = {"VideoReadyPopup"}) {
    EXPECT_EQ(host.currentScreen(), "VideoMenuScreen");
    EXPECT_EQ(host.popups(), popups);
    EXPECT_TRUE(f.screen.expired()) << "the final screen is disposed and dropped";
    EXPECT_EQ(host.stage().orientation(), rt::Orientation::Portrait);
    EXPECT_DOUBLE_EQ(Application::instance().container()->scaleX(), Application::instance().sizeManager().defaultScale());
    EXPECT_EQ(host.stage().quality(), rt::StageQuality::High);
  }
  hosts::HeadlessHost host;
};

class VideoFlowOnAnIPhone : public VideoFlow {
 protected:
  VideoFlowOnAnIPhone() : VideoFlow("iphone") {}
};

// The whole song filmed frame by frame on the desktop, and the file checked as a user would see and
// hear it. One video serves every check: making it is the slow part.
TEST_F(VideoFlow, AWholeSongIsFilmedZoomingOnEachFingerAsItAnswersAndSavedForTheVideoMenu) {
  auto fingers = family();
  setFamily(fingers, 2, 3);
  showVideoMenu();
  std::vector<HeldWindow> held;
  Filming f = film(host, [&](double) { watchTheAnsweringWindow(host, held); }, 5);

  SCOPED_TRACE("the flow");
  expectBackAtTheVideoMenuInPortrait(f);
  EXPECT_EQ(Application::instance().draft().curSavedVideoURL(), "videos/video.mp4");
  EXPECT_TRUE(f.overlayShown) << "the saving overlay covers the wait for the file";
  EXPECT_EQ(f.iconFrames, (std::array<int, 5>{1, 13, 9, 16, 12}));
  ASSERT_GE(f.startedMs, 0);
  const double song = songMs(fingers);
  EXPECT_NEAR(f.endedMs - f.startedMs, song, 2 * kFrameMs) << "filming ends with the closing";

  SCOPED_TRACE("the zooms on the stage");
  ASSERT_EQ(f.answers.size(), 10u);
  for (std::size_t i = 0; i < f.answers.size(); ++i) {
    const Answer& a = f.answers[i];
    SCOPED_TRACE("answer " + std::to_string(i + 1));
    EXPECT_EQ(a.finger, static_cast<int>(i % 5) + 1) << "fingers answer in order, twice";
    EXPECT_DOUBLE_EQ(a.contentScale, 2);
    EXPECT_DOUBLE_EQ(a.handBrightness, 0.5);
    EXPECT_TRUE(a.allOpaque) << "dimmed, not see-through";
    for (int k = 0; k < 5; ++k) {
      double want = k + 1 == a.finger ? 1 : 0.5;
      EXPECT_DOUBLE_EQ(a.holderBrightness[k], want) << "holder " << k + 1;
      EXPECT_DOUBLE_EQ(a.iconBrightness[k], want) << "icon " << k + 1;
    }
  }

  SCOPED_TRACE("the file");
  const fs::path file = savedVideo();
  auto p = probe(file);
  expectTheAppsFormat(p, 1280, 720);
  EXPECT_NEAR(std::stod(p["format.duration"]) * 1000, song, 2 * kFrameMs);
  int videoFrames = std::stoi(p["0.nb_frames"]);
  EXPECT_NEAR(videoFrames, song / kFrameMs, 2) << "one video frame per 50 ms of song";
  EXPECT_LE(videoFrames, FinalScreen::TOTAL_ANIM_FRAMES - 1);

  SCOPED_TRACE("the zooms in the video");
  // Each photo's mark, read at its centre in the video: at full strength and twice as wide on the
  // answering finger; dimmed, or out of the picture, on the others.
  std::vector<int> wanted{f.atRest.videoFrame};
  for (const auto& a : f.answers) wanted.push_back(a.look.videoFrame);
  auto decoded = frames(file, wanted, 1280, 720);
  ASSERT_EQ(decoded.size(), wanted.size());
  std::array<int, 5> restWidth{};
  for (int k = 0; k < 5; ++k) {
    rt::Point c = f.atRest.centres[k];
    EXPECT_LT(decoded[0].distance(c.x / 2, c.y / 2, kMarks[k]), 40) << "finger " << k + 1 << " before the zooms";
    restWidth[k] = decoded[0].runWidth(c.x / 2, c.y / 2, kMarks[k]);
    EXPECT_GT(restWidth[k], 10) << "finger " << k + 1;
  }
  for (std::size_t i = 0; i < f.answers.size(); ++i) {
    const Answer& a = f.answers[i];
    SCOPED_TRACE("answer " + std::to_string(i + 1) + " at frame " + std::to_string(a.look.videoFrame));
    const Frame& frame = decoded[i + 1];
    for (int k = 0; k < 5; ++k) {
      double x = a.look.centres[k].x / 2, y = a.look.centres[k].y / 2;
      if (k + 1 == a.finger) {
        EXPECT_LT(frame.distance(x, y, kMarks[k]), 40) << "the answering finger at full strength";
        EXPECT_NEAR(frame.runWidth(x, y, kMarks[k]), 2 * restWidth[k], 0.2 * restWidth[k] + 2) << "and twice as big";
      } else if (frame.contains(x, y)) {
        EXPECT_GT(frame.distance(x, y, kMarks[k]), 55) << "finger " << k + 1 << " is dimmed";
      }
    }
  }
  fs::copy_file(file, shot("video.mp4"), fs::copy_options::overwrite_existing);
  for (double t : {2.0, 10.0, 40.0}) run("ffmpeg -nostdin -loglevel error -y -ss " + std::to_string(t) + " -i " + shellArg(file) +
                                        " -frames:v 1 " + shellArg(shot("video-at-" + std::to_string(int(t)) + "s.png")));

  SCOPED_TRACE("the motion");
  // During every answer the answering finger's photo stays whole in the picture and unchanged, for
  // all that its member dances around it.
  ASSERT_EQ(held.size(), 10u);
  for (const HeldWindow& w : held) {
    SCOPED_TRACE("finger " + std::to_string(w.finger));
    EXPECT_TRUE(w.inside) << "the window stays inside the frame";
    EXPECT_GE(w.frames, 40) << "watched while zoomed";
    EXPECT_EQ(w.changedPixels, 0) << "nothing covers or moves the photo";
  }
  // Something moves in every second of the video: some of the picture differs from the second's
  // first frame a quarter, a half or three quarters of a second on (a wave swings back through the
  // same pose, so one look may miss it).
  {
    auto small = everyFrame(file, 5, 320, 180);
    const int seconds = static_cast<int>(small.size()) / 4;
    ASSERT_NEAR(seconds, song / 1000, 1);
    auto moved = [](const Frame& a, const Frame& b) {
      int n = 0;
      for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
          auto p = a.at(x, y), q = b.at(x, y);
          n += std::abs(p[0] - q[0]) > 40 || std::abs(p[1] - q[1]) > 40 || std::abs(p[2] - q[2]) > 40;
        }
      return n;
    };
    for (int s = 0; s < seconds; ++s) {
      const Frame& first = small[4 * s];
      int most = 0;
      for (int k = 1; k < 4; ++k) most = std::max(most, moved(first, small[4 * s + k]));
      EXPECT_GT(most, 8) << "the picture stands still in second " << s;
    }
    // The title over the first bars and the goodbye at the end, in the band above the fingers.
    auto inBand = [](const Frame& fr, std::uint32_t colour) {
      int n = 0;
      for (int y = 8; y < 30; ++y)
        for (int x = 60; x < 260; ++x) n += fr.distance(x, y, colour) < 30;
      return n;
    };
    const std::uint32_t title = 0xFFFF7A66, goodbye = 0xFF5CCFA8;
    const Frame &opening = small[6], &lineOne = small[4 * 5], &closing = small[4 * (seconds - 1)];
    EXPECT_GT(inBand(opening, title), 300) << "the song's name at 1.5 s";
    EXPECT_LT(inBand(lineOne, title), 20) << "gone by the first line";
    EXPECT_LT(inBand(lineOne, goodbye), 20);
    EXPECT_GT(inBand(closing, goodbye), 300) << "the goodbye in the last second";
  }

  SCOPED_TRACE("the voices in the sound track");
  auto sound = monoSound(file);
  ASSERT_NEAR(sound.size() / 44.1, song, 100.0);
  auto power = [&](const Answer& a, double fromS, double toS) {
    double at = (a.signalMs - f.startedMs) / 1000;
    return tonePower(sound, kToneHz, at + fromS, at + toS);
  };
  double quiet = 0;
  for (const auto& a : f.answers)
    if (a.finger != 4) quiet = std::max(quiet, power(a, 0.1, 3.5));
  for (const auto& a : f.answers) {
    if (a.finger != 4) continue;
    EXPECT_GT(power(a, 0.1, 3.5), 100 * quiet) << "finger 4's recorded tone sounds in its answer, no other";
    EXPECT_GT(power(a, 0.1, 3.5), 1e-3) << "at a level one hears";
    // The zoom signal is seen at the frame after it: the tone starts within the 50 ms before.
    EXPECT_LT(power(a, -0.3, -0.1), 0.01 * power(a, 0.0, 0.2)) << "the tone starts with the zoom, in step";
  }

  SCOPED_TRACE("the song flows on in the sound track");
  // Each join where the pieces before it end, but those of finger 2's take: it fades in and out on
  // its own, which is the singer's doing.
  auto pieceFrames = [&](std::size_t position) -> std::size_t {
    if (position == 0) return SoundData::sound(SoundData::MUSIC_START)->frames();
    const FingerSpec& f = fingers[(position - 1) / 2];
    if (position % 2 == 1) return SoundData::sound(SoundData::memberLine(f.type))->frames();
    return f.voice ? f.voice->size() / 4 : SoundData::sound(SoundData::VOICE_DEFAULT)->frames();
  };
  std::size_t at = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t p = 0; p <= 10; ++p) {
      at += pieceFrames(p);
      std::size_t next = p == 10 ? (pass == 0 ? 0 : 11) : p + 1;
      if (p != 4 && next != 4) {
        EXPECT_LE(joinDipDb(sound, at), 6.0) << "pass " << pass + 1 << ", after position " << p;
      }
    }
  }
  EXPECT_LE(peakSample(file), 1.0f) << "no sample of the whole video's sound past full scale";
}

// The second video of a run is made from the family as it is then, and replaces the first; leaving
// the app during a recording ends it with the part filmed so far saved (the desktop encoder
// finishes when the app is deactivated, as the phones' encoders do).
TEST_F(VideoFlow, LeavingTheAppSavesWhatWasFilmedAndASecondVideoReplacesTheFirst) {
  auto fingers = family();
  fingers[3].voice = nullptr;
  setFamily(fingers, 1, 1);
  struct Visit {
    double leaveAfterMs;
    int toneFinger;  // 0: none
    int background;
  } visits[] = {{3000, 0, 1}, {12000, 1, 3}};
  int visitNo = 0;
  for (const Visit& v : visits) {
    SCOPED_TRACE("video " + std::to_string(++visitNo));
    auto& data = Application::instance().draft();
    if (v.toneFinger) {
      data.setFingerNum(v.toneFinger);
      data.setFamilyMemberVoice(toneVoice(kToneHz, 3.7));
    }
    data.setBackground(v.background);
    showVideoMenu();
    bool left = false;
    Filming f = film(host, [&](double sinceStart) {
      if (!left && sinceStart >= v.leaveAfterMs) {
        left = true;
        host.services().life.setActive(false);
      }
    });
    EXPECT_TRUE(left);
    EXPECT_FALSE(f.overlayShown) << "the app was away when the recording ended";
    expectBackAtTheVideoMenuInPortrait(f);
    host.services().life.setActive(true);
    host.advance(kFrameMs);
    host.tap("*/btnOK");

    auto p = probe(savedVideo());
    EXPECT_NEAR(std::stod(p["format.duration"]) * 1000, v.leaveAfterMs, 2 * kFrameMs);
    auto sound = monoSound(savedVideo());
    // Finger 1 answers from 7.4 s on: its recorded tone only in the video made after it was recorded.
    double tone = tonePower(sound, kToneHz, 7.6, 11.0);
    if (v.toneFinger) EXPECT_GT(tone, 1e-3);
    else EXPECT_LT(tone, 1e-5);
  }
  int readies = 0;
  for (const auto& line : host.logLines()) readies += line == "VideoConvertionHelper - onStatus:  ready";
  EXPECT_EQ(readies, 2) << "one status listener for the whole run";
}

// A recording that fails brings the user back to the video menu in portrait, where a popup says
// so, and leaves the model's video as it was: whether the encoder cannot start or the finished
// video cannot be stored (in place of the one made before, which stays whole).
TEST_F(VideoFlow, AFailedRecordingBringsTheUserBackToTheVideoMenuAndSaysSo) {
  const fs::path videos = rt::files::storageDir() / "videos";
  const auto earlier = bytes("the video made before");
  std::optional<ReadOnlyFolder> readOnly;
  struct Case {
    const char* what;
    std::function<void()> breakIt, mendIt;
    double leaveAfterMs;  // 0: stay
    bool hadVideo;
  } cases[] = {
      {"the encoder cannot start", [&] { host.services().encoder.setWorkDir("/proc/no-recordings-here"); },
       [&] { host.services().encoder.setWorkDir({}); }, 0, false},
      {"the video cannot be stored", [&] { ASSERT_TRUE(rt::files::writeFileAtomic(videos, bytes("not a folder"))); },
       [&] { fs::remove(videos); }, 1000, false},
      {"the folder of the video before cannot be written",
       [&] {
         ASSERT_TRUE(rt::files::writeBytes("videos/video.mp4", earlier));
         Application::instance().draft().setSavedVideoURL("videos/video.mp4");
         readOnly.emplace(videos);
       },
       [&] { readOnly.reset(); }, 1000, true},
  };
  setFamily(family(), 1, 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    showVideoMenu();
    c.breakIt();
    const Family family = Application::instance().draft().family();
    rt::LogCapture log;
    Filming f = film(host, [&](double sinceStart) {
      if (c.leaveAfterMs && sinceStart >= c.leaveAfterMs) host.services().life.setActive(false);
    });
    c.mendIt();
    host.services().life.setActive(true);
    expectBackAtTheVideoMenuInPortrait(f, {"VideoNotSavedPopup"});
    EXPECT_EQ(Application::instance().draft().curSavedVideoURL(), c.hadVideo ? "videos/video.mp4" : "");
    if (c.hadVideo) {
      EXPECT_EQ(rt::files::readBytes("videos/video.mp4"), earlier) << "the video before is whole";
    }
    const Family& after = Application::instance().draft().family();
    for (int n = 1; n <= Family::FINGERS; ++n) {
      EXPECT_EQ(after.finger(n).photo, family.finger(n).photo);
      EXPECT_EQ(after.finger(n).member, family.finger(n).member);
      EXPECT_EQ(after.finger(n).voice, family.finger(n).voice);
    }
    EXPECT_TRUE(log.contains("VideoConvertionHelper - recording failed:"));
    host.tap("*/btnOK");
    EXPECT_TRUE(host.popups().empty());
  }
}

// The video menu opens the final screen only with five photos; should it come up with fewer, the
// answers of fingers without a photo zoom nothing and the others still zoom on their own fingers.
TEST_F(VideoFlow, AFingerWithoutAPhotoIsNotZoomedAndTheOthersKeepTheirZooms) {
  setFamily(family(), 1, 5);
  Application::instance().draft().setFingerNum(3);
  Application::instance().draft().setFingerImage(nullptr);
  showVideoMenu();
  std::vector<std::optional<rt::Point>> points;
  Filming f = film(host, [&](double sinceStart) {
    if (points.empty()) points = finalScreen()->fingerPositions();
    if (sinceStart >= 41000) host.services().life.setActive(false);  // after the first pass
  }, 0, Open::Directly);
  host.services().life.setActive(true);
  expectBackAtTheVideoMenuInPortrait(f);
  ASSERT_EQ(points.size(), 5u);
  EXPECT_FALSE(points[2].has_value());
  ASSERT_EQ(f.answers.size(), 5u);
  for (const Answer& a : f.answers) {
    SCOPED_TRACE("finger " + std::to_string(a.finger));
    if (a.finger == 3) {
      EXPECT_DOUBLE_EQ(a.contentScale, 1);
      EXPECT_DOUBLE_EQ(a.handBrightness, 1);
      continue;
    }
    ASSERT_DOUBLE_EQ(a.contentScale, 2);
    // Zoomed about p, the content sits at p - 2p.
    const rt::Point& p = *points[a.finger - 1];
    EXPECT_NEAR(-a.contentAt.x, p.x, 1e-6);
    EXPECT_NEAR(-a.contentAt.y, p.y, 1e-6);
  }
}

// Photos of extreme shape, a line of pixels either way, are drawn through their windows like any
// other: the final screen opens and films, and keeps of each no more than its window shows.
TEST_F(VideoFlow, PhotosOfExtremeShapeAreKeptToTheirWindows) {
  auto fingers = family();
  fingers[0].width = 1, fingers[0].height = 250;
  fingers[1].width = 250, fingers[1].height = 1;
  fingers[2].width = 1, fingers[2].height = 16384;
  setFamily(fingers, 1, 2);
  showVideoMenu();
  std::vector<rt::Rect> kept;
  Filming f = film(host, [&](double sinceStart) {
    if (kept.empty()) {
      for (int n = 1; n <= 5; ++n) {
        auto holder = host.find("*/mcHandAnim/mcHand/mcFingerImage" + std::to_string(n));
        kept.push_back(holder->getBounds(holder.get()));
      }
    }
    if (sinceStart >= 1000) host.services().life.setActive(false);
  }, 0, Open::Directly);
  host.services().life.setActive(true);
  expectBackAtTheVideoMenuInPortrait(f);
  ASSERT_EQ(kept.size(), 5u);
  for (const rt::Rect& r : kept) {
    // The window is an ellipse 84 wide and 100 high about the finger's centre, and a pixel of
    // edge on each side at most.
    EXPECT_GT(r.width, 0);
    EXPECT_LE(r.width, 84 + 2);
    EXPECT_LE(r.height, 100 + 2);
  }
}

// A recorded voice on both capture paths, read off the file alone. Finger 1's take, a tone at full
// scale (a shout into the phone), begins with its answer 7.4 s into the song: it sounds as loud as
// the song, never clips, and the zoom on finger 1 begins at the same moment of the video. It was cut
// short, to no whole number of frames, and finger 2's tone still begins exactly where the pieces
// before it end. Plain grey photos leave each mark the only pixels of its colour.
TEST(PictureAndSound, ARecordedVoiceIsLevelledInPlaceAndInStepWithItsZoom) {
  struct Case {
    const char* profile;
    int width, height;  // the video's size, halved for the iPhone's to spare memory
  } cases[] = {{"desktop", 1280, 720}, {"iphone", 1266, 585}};
  const double secondHz = 1500;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    hosts::HeadlessOptions options;
    options.profile = c.profile;
    hosts::HeadlessHost host(options);
    host.advance(1600);
    auto first = toneVoice(kToneHz, 3.2173, 1.0);
    setFamily({{"", 480, 640, kMarks[0], 1, first},
               {"", 640, 480, kMarks[1], 2, toneVoice(secondHz, 3.7)},
               {"", 360, 360, kMarks[2], 3, nullptr},
               {"", 240, 640, kMarks[3], 4, nullptr},
               {"", 640, 220, kMarks[4], 5, nullptr}},
              1, 2);
    const double secondAtS = 7.4 + first->size() / 4 / 44100.0 + 3.7;
    Application::instance().screen().showScreen(ScreenName::VIDEO_MENU_SCREEN);
    host.advance(kFrameMs);
    Filming f = film(host, [&](double sinceStart) {
      if (sinceStart >= secondAtS * 1000 + 500 && host.services().life.isActive()) host.services().life.setActive(false);
    });
    host.services().life.setActive(true);
    ASSERT_FALSE(f.answers.empty());
    const fs::path file = savedVideo();
    auto sound = monoSound(file);

    auto rest = frames(file, {f.atRest.videoFrame}, c.width, c.height);
    ASSERT_EQ(rest.size(), 1u);
    auto a = rest[0].centroid(kMarks[0]), b = rest[0].centroid(kMarks[1]);
    ASSERT_TRUE(a && b);
    double toVideo = double(c.width) / host.stage().fullScreenHeight();  // stage to frame, back in portrait
    EXPECT_NEAR(a->x, f.atRest.centres[0].x * toVideo, 3) << "the mark is where the stage had the photo";
    EXPECT_NEAR(b->y, f.atRest.centres[1].y * toVideo, 3);

    double seenS = (f.answers[0].signalMs - f.startedMs) / 1000;
    auto onset = toneOnsetS(sound, kToneHz, seenS - 0.3, seenS + 0.1);
    auto zoom = zoomStartMs(file, c.width, c.height, static_cast<int>(seenS * 20) - 2, 16, kMarks[0], kMarks[1],
                            std::hypot(a->x - b->x, a->y - b->y));
    ASSERT_TRUE(onset && zoom);
    EXPECT_NEAR(*onset, 7.4, 0.005) << "the voice sits where the opening and a line put it";
    EXPECT_NEAR(*zoom, *onset * 1000, 20) << "the zoom starts with its voice";
    auto second = toneOnsetS(sound, secondHz, secondAtS - 0.2, secondAtS + 0.1);
    ASSERT_TRUE(second);
    EXPECT_NEAR(*second, secondAtS, 0.005) << "the next voice follows the pieces' own lengths, sample by sample";

    float peak = 0;
    for (float v : sound) peak = std::max(peak, std::abs(v));
    EXPECT_LE(peak, 1.0f) << "nothing clips";
    EXPECT_NEAR(lufs(file, 7.4, 3.7), lufs(file, 3.7, 3.7), 2) << "the shouted answer is as loud as the line before it";
  }
}

// An iPhone films in real time: the encoder grabs the whole landscape screen and the sound comes
// through the audio mixer. Leaving the app ends the recording with the filmed part saved.
TEST_F(VideoFlowOnAnIPhone, TheScreenIsFilmedInRealTimeAndThePartFilmedIsSavedWhenTheAppIsLeft) {
  setFamily(family(), 3, 6);
  showVideoMenu();
  ASSERT_TRUE(Application::instance().videoHelper().isRealtime());
  double handX = 0, rootScale = 0;
  Filming f = film(host, [&](double sinceStart) {
    if (handX == 0) {
      handX = host.find("*/mcHandAnim")->x();
      rootScale = Application::instance().container()->scaleX();
    }
    if (sinceStart >= 9000 && host.services().life.isActive()) host.services().life.setActive(false);
  });
  expectBackAtTheVideoMenuInPortrait(f);
  host.services().life.setActive(true);
  host.advance(kFrameMs);
  EXPECT_EQ(Application::instance().draft().curSavedVideoURL(), "videos/video.mp4");
  EXPECT_NEAR(handX, (1170 * 0.5 + 50) / rootScale, 0.01) << "a phone's hand sits right of centre";

  auto p = probe(savedVideo());
  expectTheAppsFormat(p, 2532, 1170);
  EXPECT_NEAR(std::stod(p["format.duration"]), 9.0, 0.15);
  auto sound = monoSound(savedVideo());
  double level = 0;
  for (std::size_t i = 0; i < sound.size(); ++i) level += sound[i] * sound[i];
  EXPECT_GT(level / sound.size(), 1e-4) << "the mixer's sound reached the video";
  auto frame = frames(savedVideo(), {f.atRest.videoFrame}, 2532, 1170);
  ASSERT_EQ(frame.size(), 1u);
  for (int k = 0; k < 5; ++k) {
    rt::Point c = f.atRest.centres[k];
    EXPECT_LT(frame[0].distance(c.x, c.y, kMarks[k]), 40) << "finger " << k + 1 << " is in the picture, full size";
  }
  run("ffmpeg -nostdin -loglevel error -y -ss 5 -i " + shellArg(savedVideo()) + " -frames:v 1 " + shellArg(shot("iphone-at-5s.png")));
}

}  // namespace
