// Recording a finger's answer under the headless host: the microphone is the device profile's WAV
// (two sung notes, 392 Hz then 330 Hz, 3.7 s), played on the virtual clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/Application.hpp"
#include "app/data/ScreenName.hpp"
#include "hosts/headless/HeadlessHost.hpp"
#include "app/manager/FamilyDraft.hpp"
#include "app/manager/ScreenManager.hpp"
#include "app/manager/SessionRepository.hpp"
#include "runtime/core/Files.hpp"
#include "runtime/display/Picture.hpp"
#include "app/screen/RecordVoiceScreen.hpp"
#include "runtime/display/Node.hpp"
#include "tests/flows/video/VideoKit.hpp"

namespace {

constexpr double FRAME = 50;  // the stage's 20 frames a second
constexpr double LEAD_IN = RecordVoiceScreen::START_RECORDING_FRAME * FRAME;
constexpr double TAKE = RecordVoiceScreen::RECORDING_TIME;
constexpr double WAIT = RecordVoiceScreen::HAND_SCREEN_DELAY;
constexpr std::size_t FULL_TAKE = 163170;

std::filesystem::path shot(const std::string& name) {
  return std::filesystem::path(QUILLABY_BINARY_DIR) / "screenshots/voice" / (name + ".png");
}

// The samples of a recorded voice, read as the format says: big-endian 32-bit floats.
std::vector<float> decode(const ByteBuffer& bytes) {
  std::vector<float> out(bytes.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::uint8_t* p = bytes.data() + 4 * i;
    out[i] = std::bit_cast<float>(std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3]);
  }
  return out;
}

// Parameterised cases are named by their own words.
template <class P>
std::string byName(const ::testing::TestParamInfo<P>& info) {
  std::string n = info.param.name;
  for (char& ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return n;
}

ByteBufferPtr earlierVoice() { return std::make_shared<const ByteBuffer>(ByteBuffer{0x3F, 0, 0, 0}); }

class VoiceFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    host = std::make_unique<hosts::HeadlessHost>();
    host->advance(1500);
  }
  static Application& app() { return Application::instance(); }
  static FamilyDraft& data() { return app().draft(); }

  // Finger 3 with a photo, a type and a voice as earlier visits left them.
  void enter(int type, ByteBufferPtr voice, rt::ImagePtr photo = std::make_shared<rt::Image>(420, 500, false, 0xFF3399CC)) {
    data().setFingerNum(3);
    data().setFingerImage(std::move(photo));
    data().setFamilyMember(type);
    data().setFamilyMemberVoice(std::move(voice));
    app().screen().showScreen(ScreenName::RECORD_VOICE_SCREEN);
    ASSERT_EQ(host->currentScreen(), "RecordVoiceScreen");
    _voiceScreen = app().screen().curScreen();
  }
  bool onVoiceScreen() const { return app().screen().curScreen() == _voiceScreen; }
  // A microphone the device does not have, or cannot use.
  void setMicrophoneFixture(const std::string& path) { host->emulator().microphoneFixture = path; }

  std::unique_ptr<hosts::HeadlessHost> host;
  std::shared_ptr<IScreen> _voiceScreen;
};

TEST_F(VoiceFlow, ARecordingIsTheMicrophonesTakeInBigEndianFloats) {
  enter(5, nullptr, rt::Image::decode(*rt::files::readFile(std::string(QUILLABY_SOURCE_DIR) +
                                                            "/tests/fixtures/device/photo-portrait.jpg")));
  host->screenshot(shot("idle"));
  host->tap("*/btnRecord");
  host->advance(1000);
  host->screenshot(shot("lead-in"));
  host->advance(LEAD_IN - 1000 + 1200);
  host->screenshot(shot("recording"));
  host->advance(TAKE - 1200);
  host->screenshot(shot("finished"));
  ASSERT_TRUE(onVoiceScreen());

  ByteBufferPtr voice = data().family().finger(3).voice;
  ASSERT_TRUE(voice);
  ASSERT_EQ(voice->size() % 4, 0u);
  std::vector<float> s = decode(*voice);
  // The microphone delivers 2048 samples a block: the take is 3.7 s to within a block or so.
  EXPECT_NEAR(static_cast<double>(s.size()), double(FULL_TAKE), 2 * 2048.0);
  // Sample for sample the fixture's two notes from their start, at the microphone's gain of 80
  // (1.6 times what comes in).
  std::string wav = std::string(QUILLABY_SOURCE_DIR) + "/tests/fixtures/device/voice.wav";
  std::vector<float> sung = decode(*videokit::voice("-i " + videokit::shellArg(wav)));
  ASSERT_EQ(sung.size(), FULL_TAKE);
  ASSERT_LE(s.size(), sung.size());
  float peak = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    ASSERT_NEAR(s[i], std::clamp(sung[i] * 1.6f, -1.0f, 1.0f), 1e-6) << "sample " << i;
    peak = std::max(peak, std::fabs(s[i]));
  }
  EXPECT_NEAR(peak, 0.64f, 0.01f);

  host->advance(WAIT - 1);
  EXPECT_TRUE(onVoiceScreen());
  host->advance(1);
  EXPECT_FALSE(onVoiceScreen());
}

TEST_F(VoiceFlow, RecordTwiceRecordsOnce) {
  enter(1, nullptr);
  host->tap("*/btnRecord");
  host->advance(LEAD_IN + 1000);
  host->tap("*/btnRecord");
  host->advance(TAKE);
  auto screen = std::dynamic_pointer_cast<RecordVoiceScreen>(_voiceScreen);
  EXPECT_FALSE(screen->isRecording());
  ByteBufferPtr voice = data().family().finger(3).voice;
  ASSERT_TRUE(voice);
  EXPECT_NEAR(static_cast<double>(voice->size() / 4), double(FULL_TAKE), 2 * 2048.0);
  host->advance(WAIT);
  auto hand = app().screen().curScreen();
  EXPECT_NE(hand, _voiceScreen);
  host->advance(TAKE + WAIT);
  EXPECT_EQ(app().screen().curScreen(), hand);
}

struct SkipCase {
  const char* name;
  double afterRecordMs;  // < 0: Record is not pressed
  bool keepsEarlierVoice;
};

class VoiceSkip : public VoiceFlow, public ::testing::WithParamInterface<SkipCase> {};

// Skip shows the hand screen at once and only once; only a finished take is kept.
TEST_P(VoiceSkip, SkipLeavesAtOnceAndKeepsOnlyAFinishedTake) {
  const SkipCase& c = GetParam();
  ByteBufferPtr before = earlierVoice();
  enter(2, before);
  if (c.afterRecordMs >= 0) {
    host->tap("*/btnRecord");
    host->advance(c.afterRecordMs);
  }
  ASSERT_TRUE(onVoiceScreen());
  host->tap("*/btnSkip");
  auto hand = app().screen().curScreen();
  EXPECT_NE(hand, _voiceScreen) << c.name;
  ByteBufferPtr after = data().family().finger(3).voice;
  if (c.keepsEarlierVoice) {
    EXPECT_EQ(after, before) << c.name;
  } else {
    ASSERT_TRUE(after) << c.name;
    EXPECT_NEAR(static_cast<double>(after->size() / 4), double(FULL_TAKE), 2 * 2048.0) << c.name;
  }
  // Nothing of the visit is left to run: no late take, no second hand screen.
  host->advance(LEAD_IN + TAKE + WAIT + 1000);
  EXPECT_EQ(app().screen().curScreen(), hand) << c.name;
  EXPECT_EQ(data().family().finger(3).voice, after) << c.name;
}

INSTANTIATE_TEST_SUITE_P(States, VoiceSkip,
                         ::testing::Values(SkipCase{"idle", -1, true}, SkipCase{"lead-in", 1000, true},
                                           SkipCase{"recording", LEAD_IN + 1500, true},
                                           SkipCase{"finished", LEAD_IN + TAKE + 500, false}),
                         byName<SkipCase>);

struct NoMicCase {
  const char* name;
  std::string fixture;  // the device's microphone; "silence": a WAV of nothing but silence
  const char* popup;
};

class VoiceWithoutMicrophone : public VoiceFlow, public ::testing::WithParamInterface<NoMicCase> {};

// A WAV of 4 s of digital silence, 16-bit mono at 44.1 kHz.
std::string silentWav() {
  const auto path = std::filesystem::path(::testing::TempDir()) / ("quillaby-silence-" + std::to_string(::getpid()) + ".wav");
  const std::uint32_t samples = 4 * 44100, data = samples * 2;
  ByteBuffer wav;
  auto text = [&](const char* t) { wav.insert(wav.end(), t, t + 4); };
  auto le = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) wav.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  text("RIFF"), le(36 + data, 4), text("WAVE"), text("fmt "), le(16, 4), le(1, 2), le(1, 2), le(44100, 4), le(88200, 4),
      le(2, 2), le(16, 2), text("data"), le(data, 4);
  wav.resize(wav.size() + data, 0);
  EXPECT_TRUE(rt::files::writeFileAtomic(path, wav));
  return path.string();
}

// No microphone, or a take that heard nothing: a popup says so at once (or at the end of the
// take), Try again gives another take, Go on leaves for the hand screen, and the finger keeps
// whatever voice it had: none, an empty one from an earlier save, or a real one.
TEST_P(VoiceWithoutMicrophone, TheParentIsToldAndTheFingerKeepsItsVoice) {
  const NoMicCase& c = GetParam();
  const bool silent = c.fixture == "silence";
  setMicrophoneFixture(silent ? silentWav() : c.fixture);
  for (ByteBufferPtr before : {ByteBufferPtr{}, std::make_shared<const ByteBuffer>(), earlierVoice()}) {
    enter(4, before);
    for (const char* answer : {"*/btnRetry", "*/btnOK"}) {
      host->tap("*/btnRecord");
      if (silent) host->advance(LEAD_IN + TAKE);
      EXPECT_EQ(host->popups(), std::vector<std::string>{c.popup}) << c.name;
      EXPECT_EQ(data().family().finger(3).voice, before) << c.name;
      host->screenshot(shot(c.popup));
      host->tap(answer);
      EXPECT_TRUE(host->popups().empty());
      if (std::string(answer) == "*/btnRetry") {
        EXPECT_TRUE(onVoiceScreen()) << c.name << ": another take is offered";
        host->advance(WAIT + TAKE);
        EXPECT_TRUE(onVoiceScreen()) << c.name << ": nothing of the first try is left to run";
      }
    }
    EXPECT_FALSE(onVoiceScreen()) << c.name << ": Go on leaves for the hand screen";
    EXPECT_EQ(data().family().finger(3).voice, before) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, VoiceWithoutMicrophone,
    ::testing::Values(NoMicCase{"no microphone", "", "NoMicrophonePopup"},
                      NoMicCase{"no microphone to be had", "/nonexistent/voice.wav", "NoMicrophonePopup"},
                      NoMicCase{"a microphone that gives nothing", std::string(QUILLABY_SOURCE_DIR) + "/README.md",
                                "NoMicrophonePopup"},
                      NoMicCase{"a silent take", "silence", "SilentTakePopup"}),
    byName<NoMicCase>);

// The meter moves with the voice while the take records; Listen then plays the take over its
// music, and the hand screen waits until both have played.
TEST_F(VoiceFlow, TheMeterHearsTheTakeAndListenPlaysItBeforeGoingOn) {
  enter(5, nullptr);
  auto meter = std::dynamic_pointer_cast<rt::Clip>(host->find("*/mcVoiceMeter"));
  ASSERT_TRUE(meter);
  EXPECT_FALSE(hosts::HeadlessHost::isShown(*host->find("*/btnListen")));
  host->tap("*/btnRecord");
  host->advance(LEAD_IN - 100);
  EXPECT_EQ(meter->currentFrame(), 1) << "nothing is heard before the take";
  int loudest = 1;
  for (double t = 0; t < TAKE; t += FRAME) {
    host->advance(FRAME);
    loudest = std::max(loudest, meter->currentFrame());
  }
  // The fixture's notes peak at 0.64 after the gain: 4 dB under full scale, 11 of the 12 bars.
  EXPECT_GE(loudest, 11);
  host->advance(200);
  EXPECT_EQ(meter->currentFrame(), 1) << "the meter rests once the take is over";
  ASSERT_TRUE(hosts::HeadlessHost::isShown(*host->find("*/btnListen")));
  EXPECT_FALSE(hosts::HeadlessHost::isShown(*host->find("*/btnRecord")));
  host->screenshot(shot("listen"));
  host->tap("*/btnListen");
  host->advance(WAIT + 100);
  EXPECT_TRUE(onVoiceScreen()) << "listening holds the hand screen back";
  host->run("wait-until-screen SetFingersScreen 10000");
  EXPECT_FALSE(onVoiceScreen());
}

struct WindowCase {
  int storedType;
  int shownFrame;
  double x, y;
};

// One toggle beside Record says whether the family's answers are sung in tune and on the beat: on
// for a new family, turned off and on again by a press, kept with the family when it is saved and
// when it is opened again, and shown as that family has it on the next visit.
TEST_F(VoiceFlow, TheTuningToggleIsTheFamilysAndKeptWithIt) {
  auto toggle = [&] { return std::dynamic_pointer_cast<rt::Clip>(host->find("*/btnTune")); };
  data().resetFamily();
  enter(2, nullptr);
  ASSERT_TRUE(toggle());
  EXPECT_EQ(toggle()->currentFrame(), 1) << "on for a new family";
  EXPECT_TRUE(data().isVoiceTuned());
  host->tap("*/btnTune");
  EXPECT_EQ(toggle()->currentFrame(), 2);
  EXPECT_FALSE(data().isVoiceTuned());
  host->screenshot(shot("tuning-off"));
  host->tap("*/btnSkip");
  ASSERT_FALSE(onVoiceScreen());

  for (int n = 1; n <= 5; ++n) {
    data().setFingerNum(n);
    data().setFingerImage(std::make_shared<rt::Image>(42, 50, false, 0xFF3399CC));
  }
  ASSERT_TRUE(data().saveFamily());
  const int saved = app().repository().curSessionIndex() + 1;
  data().resetFamily();
  EXPECT_TRUE(data().isVoiceTuned()) << "a new family has it on again";
  data().openSession(saved);
  EXPECT_FALSE(data().isVoiceTuned()) << "the saved family keeps it off";
  enter(2, nullptr);
  EXPECT_EQ(toggle()->currentFrame(), 2);
  host->tap("*/btnTune");
  EXPECT_TRUE(data().isVoiceTuned());
  EXPECT_TRUE(app().repository().getCurSession()->voiceTuned) << "the opened family's record follows at once";
}

class VoiceWindow : public VoiceFlow, public ::testing::WithParamInterface<WindowCase> {};

// The photo shows in the window of the member picture, at the window's width.
TEST_P(VoiceWindow, ThePhotoSitsInTheMembersWindow) {
  const WindowCase& c = GetParam();
  enter(c.storedType, nullptr);
  auto icon = std::dynamic_pointer_cast<rt::Clip>(host->find("*/mcIcon"));
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->currentFrame(), c.shownFrame);
  auto mask = host->find("*/mcImageMask");
  auto place = host->find("*/mcImagePlace");
  EXPECT_EQ(mask->x(), c.x);
  EXPECT_EQ(mask->y(), c.y);
  EXPECT_EQ(place->x(), c.x);
  EXPECT_EQ(place->y(), c.y);
  EXPECT_NEAR(place->width(), mask->width(), 1e-9);
  EXPECT_EQ(place->mask(), mask);
  if (c.storedType == 3) host->screenshot(shot("baby"));
}

INSTANTIATE_TEST_SUITE_P(Types, VoiceWindow,
                         ::testing::Values(WindowCase{3, 3, 272, 279}, WindowCase{4, 4, 275, 195},
                                           WindowCase{12, 12, 275, 202}, WindowCase{17, 17, 275, 196},
                                           WindowCase{0, 1, 275, 196}),
                         [](const auto& info) { return "type" + std::to_string(info.param.storedType); });

}  // namespace
