// Recording a finger's answer under the headless host: the microphone is the device profile's WAV
// (two sung notes, 392 Hz then 330 Hz, 3.7 s), played on the virtual clock.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Application.hpp"
#include "data/ScreenName.hpp"
#include "hosts/headless/HeadlessHost.hpp"
#include "manager/FamilyDraft.hpp"
#include "manager/ScreenManager.hpp"
#include "runtime/core/Device.hpp"
#include "runtime/core/Files.hpp"
#include "runtime/display/Picture.hpp"
#include "screen/RecordVoiceScreen.hpp"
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
  void setMicrophoneFixture(const std::string& path) {
    rt::DeviceProfile p = rt::device();
    p.microphoneFixture = path;
    rt::setDevice(p);
  }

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
  std::string fixture;  // the device's microphone
  const char* log;
};

class VoiceWithoutMicrophone : public VoiceFlow, public ::testing::WithParamInterface<NoMicCase> {};

// When nothing can be recorded the prompt and the take run as usual, nothing crashes, and the
// finger keeps whatever voice it had: none, an empty one from an earlier save, or a real one.
TEST_P(VoiceWithoutMicrophone, TheFingerKeepsItsVoice) {
  const NoMicCase& c = GetParam();
  setMicrophoneFixture(c.fixture);
  for (ByteBufferPtr before : {ByteBufferPtr{}, std::make_shared<const ByteBuffer>(), earlierVoice()}) {
    enter(4, before);
    host->tap("*/btnRecord");
    host->advance(LEAD_IN + TAKE);
    EXPECT_EQ(data().family().finger(3).voice, before) << c.name;
    host->advance(WAIT);
    EXPECT_FALSE(onVoiceScreen()) << c.name;
  }
  bool logged = false;
  for (const auto& line : host->logLines()) logged = logged || line.find(c.log) != std::string::npos;
  EXPECT_TRUE(logged) << c.name << ": no log line has \"" << c.log << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Devices, VoiceWithoutMicrophone,
    ::testing::Values(NoMicCase{"no microphone support", "", "No microphone support!"},
                      NoMicCase{"no microphone to be had", "/nonexistent/voice.wav", "No microphone: cannot read"},
                      NoMicCase{"a microphone that gives nothing", std::string(QUILLABY_SOURCE_DIR) + "/README.md",
                                "not a WAV file"}),
    byName<NoMicCase>);

struct WindowCase {
  int storedType;
  int shownFrame;
  double x, y;
};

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
