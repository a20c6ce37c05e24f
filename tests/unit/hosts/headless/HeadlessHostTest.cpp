/*
 * Drives a HeadlessHost inside the test process, by direct calls such as tap and by step scripts
 * handed to run. Results are read back from rendered pixels, node bounds, the virtual clock of the
 * host's loop and the exact text of errors. The Scene fixture puts a small test scene on a stage
 * without the app, AppQuery replaces the app's answers about screens and popups with its own
 * fields, and the plain tests build hosts themselves. The device profile and storage folder that
 * runtime calls see follow the host, so several tests end a host in an inner scope and then look
 * at what remains.
 */
#include <gtest/gtest.h>

#include <thread>

#include "hosts/headless/HeadlessHost.hpp"
#include "hosts/headless/Script.hpp"
#include "hosts/common/TestScene.hpp"
#include "runtime/core/AppLife.hpp"
#include "runtime/core/Files.hpp"
#include "runtime/core/Log.hpp"
#include "runtime/display/Shape.hpp"
#include "runtime/media/Microphone.hpp"
#include "runtime/media/VideoEncoder.hpp"
#include "runtime/native/Links.hpp"
#include "runtime/photo/FaceFinder.hpp"
#include "runtime/text/TextField.hpp"

namespace {
namespace fs = std::filesystem;

// Compared for equality with rendered pixels, alpha byte included, so any blending over a sampled
// point makes a check fail.
constexpr std::uint32_t kOrange = 0xFFFF8C1A;
constexpr std::uint32_t kBlue = 0xFF2F6FDE;
constexpr std::uint32_t kMarker = 0xFFE0202A;

// Leaves the app out, so a test puts its own nodes on the stage and no app timer or screen change
// disturbs the clock.
hosts::HeadlessOptions sceneOnly(const std::string& profile = "desktop") {
  hosts::HeadlessOptions o;
  o.profile = profile;
  o.startApp = false;
  return o;
}

// Turns a refusal into a string to compare. When nothing is thrown the result is "no error", which
// matches none of the expected messages, so a step that wrongly succeeds fails the test too.
std::string errorOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

class Scene : public testing::Test {
 protected:
  // Must stay above scene, whose initialiser already uses this host's stage; members are built in
  // the order they are declared.
  hosts::HeadlessHost host{sceneOnly()};
  std::shared_ptr<rt::Container> scene = hosts::addTestScene(host.stage());

  // Bounds are asked for in the stage's coordinates, so the point can be used directly in the
  // rendered picture, wherever the node sits in the tree.
  rt::Point centre(const std::string& path) {
    rt::Rect r = host.find(path)->getBounds(&host.stage());
    return {r.x + r.width / 2, r.y + r.height / 2};
  }
  // Renders afresh on each call, so a change made just before is seen. The coordinates are cut to
  // whole pixels, not rounded.
  std::uint32_t pixelAt(rt::Point p) { return host.stage().render().getPixel32(int(p.x), int(p.y)); }
  // Off the centre, where the press marker sits after a tap.
  std::uint32_t colourOf(const std::string& path) {
    // Samples a fifth of the width in from the left at half height: for a node 100 wide at x 40
    // that is x 60, while the centre is at 90.
    rt::Rect r = host.find(path)->getBounds(&host.stage());
    return pixelAt({r.x + r.width * 0.2, r.y + r.height / 2});
  }
};

// The button switches between two colours at each press, so blue after one tap and orange after
// the second show that each tap pressed it exactly once.
TEST_F(Scene, TapPressesTheNodeAtItsCentre) {
  EXPECT_EQ(colourOf("testScene/btnColor"), kOrange);
  host.tap("testScene/btnColor");
  EXPECT_EQ(colourOf("testScene/btnColor"), kBlue);
  // The marker moves to where the press landed, which makes the press position itself visible to
  // the test.
  rt::Point marker = centre("testScene/mcMarker");
  rt::Point button = centre("testScene/btnColor");
  EXPECT_NEAR(marker.x, button.x, 1);
  EXPECT_NEAR(marker.y, button.y, 1);
  EXPECT_EQ(pixelAt(marker), kMarker);
  host.tap("*/btnColor");
  EXPECT_EQ(colourOf("testScene/btnColor"), kOrange) << "'*' stands for any one child";
}

TEST_F(Scene, TapRefusesWhatAFingerCouldNotReach) {
  // The message names the first part of the path that fails, the parent reached so far and what
  // that parent does hold, in alphabetical order.
  EXPECT_EQ(errorOf([&] { host.tap("testScene/btnNope"); }),
            "no \"btnNope\" under \"testScene\" (there: bg, btnColor, btnTurn, mcLife, mcMarker, mcPhoto, "
            "txtName, unnamed ones)");
  EXPECT_EQ(errorOf([&] { host.tap("nope/btnColor"); }), "no \"nope\" on the stage (there: testScene)");
  EXPECT_EQ(errorOf([&] { host.tap("testScene/btnColor/inner"); }),
            "no \"inner\" under \"testScene/btnColor\" (it has no children)");

  // Hiding the button itself and hiding its parent give different reasons: the second message
  // names the ancestor that has to appear.
  host.find("testScene/btnColor")->setVisible(false);
  EXPECT_EQ(errorOf([&] { host.tap("testScene/btnColor"); }),
            "tap testScene/btnColor: it is not shown yet (it is hidden); if it appears later, advance the clock first");
  host.find("testScene/btnColor")->setVisible(true);
  host.find("testScene")->setVisible(false);
  EXPECT_EQ(errorOf([&] { host.tap("testScene/btnColor"); }),
            "tap testScene/btnColor: it is not shown yet (testScene is hidden); if it appears later, advance the "
            "clock first");
  host.find("testScene")->setVisible(true);

  // A sheet over the whole screen takes every press, as a popup's dimmer would.
  auto sheet = std::make_shared<rt::Shape>();
  // Although the fill is mostly see-through, it still takes presses; being visible through the
  // sheet does not make the button reachable.
  sheet->beginFill(0x000000, 0.3);
  sheet->drawRect(0, 0, host.stage().fullScreenWidth(), host.stage().fullScreenHeight());
  host.stage().addChild(sheet);
  std::string covered = errorOf([&] { host.tap("testScene/btnColor"); });
  EXPECT_NE(covered.find("something above it took the press at ("), std::string::npos) << covered;
  // The sheet has to go before the colour is read, since its dark tint would change the sampled
  // pixel even if the button had not reacted.
  host.stage().removeChild(sheet);
  EXPECT_EQ(colourOf("testScene/btnColor"), kOrange) << "the covered button did not change";

  // A disabled button takes no press: the tap goes through to what lies below, without an error.
  host.find("testScene/btnColor")->setMouseEnabled(false);
  // Unlike a hidden or covered target, this one must not throw; an exception here would fail the
  // test. Only the unchanged colour shows that the press missed.
  host.tap("testScene/btnColor");
  EXPECT_EQ(colourOf("testScene/btnColor"), kOrange);
}

// Two siblings share a name. The later added one lies on top and wins while it is shown; hiding it
// hands the path to the lower one, and hiding both gives it back to the top one.
TEST_F(Scene, PathsTakeTheTopmostShownMatch) {
  auto first = std::make_shared<rt::Container>();
  auto second = std::make_shared<rt::Container>();
  first->name = second->name = "dup";
  scene->addChild(first);
  scene->addChild(second);
  EXPECT_EQ(host.find("testScene/dup").get(), second.get());
  second->setVisible(false);
  EXPECT_EQ(host.find("testScene/dup").get(), first.get());
  first->setVisible(false);
  EXPECT_EQ(host.find("testScene/dup").get(), second.get()) << "with none shown, still the topmost";
  EXPECT_EQ(host.find("/testScene/dup").get(), second.get()) << "a leading '/' starts at the stage";
}

TEST_F(Scene, TypeFocusesTheFieldAndTypes) {
  host.type("testScene/txtName", "Anna Lou");
  auto field = std::dynamic_pointer_cast<rt::TextField>(host.find("testScene/txtName"));
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->text(), "Anna Lou");
  // Typing goes on from what the field holds instead of replacing it: "Anna Lou" less two
  // characters is "Anna L", and "uise" makes it "Anna Luise". The key steps name no field and rely
  // on the focus that typing gave.
  host.run("key Backspace\nkey Backspace\ntype testScene/txtName uise\nexpect-text testScene/txtName Anna Luise\n");
  // "Anna" is the start of the text held, yet the step fails: the whole text has to match.
  EXPECT_EQ(errorOf([&] { host.run("expect-text testScene/txtName Anna"); }),
            "script:1: expect-text testScene/txtName Anna: testScene/txtName holds \"Anna Luise\"");
  EXPECT_EQ(errorOf([&] { host.type("testScene/btnColor", "x"); }),
            "type testScene/btnColor: it is not an input field");
}

TEST_F(Scene, DragPanAndZoomMoveThePhoto) {
  auto photo = host.find("testScene/mcPhoto");
  rt::Rect before = photo->getBounds(&host.stage());
  // The two numbers are a distance in stage pixels, not a target position. The checks allow one
  // pixel of difference.
  host.run("drag testScene/mcPhoto -100 60");
  rt::Rect dragged = photo->getBounds(&host.stage());
  EXPECT_NEAR(dragged.x - before.x, -100, 1);
  EXPECT_NEAR(dragged.y - before.y, 60, 1);
  // At 20 frames a second a frame lasts 50 ms, so five of them make 250 ms; a drag takes virtual
  // time instead of jumping.
  EXPECT_DOUBLE_EQ(host.loop().now(), 250) << "five frames at 20 fps";

  host.run("zoom testScene/mcPhoto 1.5");
  EXPECT_NEAR(photo->getBounds(&host.stage()).width, before.width * 1.5, 1);
  // Zooming can shift the left and top edges, so the pan is measured from a position taken after
  // the zoom.
  rt::Rect zoomed = photo->getBounds(&host.stage());
  // The pan still moves the photo 30 and -20 stage pixels although it is now scaled by 1.5; the
  // distance is not multiplied by the zoom.
  host.run("pan testScene/mcPhoto 30 -20");
  EXPECT_NEAR(photo->getBounds(&host.stage()).x - zoomed.x, 30, 1);
  EXPECT_NEAR(photo->getBounds(&host.stage()).y - zoomed.y, -20, 1);

  // Two fingers: the stage's own zoom steps add up to the pinch.
  double wide = photo->getBounds(&host.stage()).width;
  // The factor applies to the present width, so after the earlier 1.5 the photo ends at about 0.75
  // of its first width.
  host.run("pinch testScene/mcPhoto 0.5");
  EXPECT_NEAR(photo->getBounds(&host.stage()).width, wide * 0.5, 1);
}

TEST_F(Scene, ScriptStopsAtTheFailingLineAndNamesIt) {
  std::string why = errorOf([&] {
    host.run("tap testScene/btnColor\n\ntap testScene/btnMissing\ntap testScene/btnColor\n", "flow.steps");
  });
  // Finding the text at position 0 tests for a prefix; the list of children that follows it is
  // left open.
  EXPECT_EQ(why.rfind("flow.steps:3: tap testScene/btnMissing: no \"btnMissing\" under \"testScene\"", 0), 0u) << why;
  EXPECT_EQ(colourOf("testScene/btnColor"), kBlue) << "line 1 ran, line 4 did not";

  // Had the first line run before the second was parsed, this tap would have turned the blue
  // button orange again.
  why = errorOf([&] { host.run("tap testScene/btnColor\nscreenshot\n", "flow.steps"); });
  EXPECT_EQ(why, "flow.steps:2: screenshot takes 1 argument: screenshot <file.png>");
  EXPECT_EQ(colourOf("testScene/btnColor"), kBlue) << "a script that does not parse runs nothing";
}

TEST_F(Scene, ScreenshotIsADecodablePngOfTheScreenInBothOrientations) {
  fs::path dir = host.dataDir() / "shots";
  // The turn button is tapped between the two pictures, so width and height swap: 1440 by 2560
  // becomes 2560 by 1440.
  host.run("screenshot " + (dir / "portrait.png").string() + "\n"
           "tap testScene/btnTurn\n"
           "screenshot " + (dir / "landscape.png").string());
  auto portrait = rt::Image::decode(*rt::files::readFile(dir / "portrait.png"));
  auto landscape = rt::Image::decode(*rt::files::readFile(dir / "landscape.png"));
  ASSERT_NE(portrait, nullptr);
  ASSERT_NE(landscape, nullptr);
  EXPECT_EQ(portrait->width(), 1440) << "the desktop profile's screen";
  EXPECT_EQ(portrait->height(), 2560);
  EXPECT_EQ(landscape->width(), 2560);
  EXPECT_EQ(landscape->height(), 1440);
  // Measured after the turn, as the layout may have moved the button. Its centre is free of the
  // marker here because this test tapped only the turn button.
  rt::Point button = centre("testScene/btnColor");
  EXPECT_EQ(landscape->getPixel32(int(button.x), int(button.y)), kOrange);
  EXPECT_EQ(host.stage().render().getPixel32(5, 5), landscape->getPixel32(5, 5));
}

class AppQuery : public testing::Test {
 protected:
  // Both fields stand above the host because its view callbacks read them through this: they exist
  // before the host is built and outlive it.
  std::vector<std::string> stack;
  std::string screen = "IntroScreen";
  hosts::HeadlessHost host{withView()};

  hosts::HeadlessOptions withView() {
    hosts::HeadlessOptions o = sceneOnly();
    // The callbacks look at the fields on each call, so a timer or test that changes a field
    // changes what the next step sees.
    o.view.currentScreen = [this] { return screen; };
    o.view.popups = [this] { return stack; };
    return o;
  }
};

TEST_F(AppQuery, WaitsAdvanceTimeUntilTheAppShowsWhatIsAwaited) {
  // The three timers run on virtual time: the screen changes at 1500, the popup opens at 1700 and
  // closes at 3000. The waits in the script have to move the clock through all of them.
  rt::Timer intro = rt::Timer::once(1500, [this] { screen = "StartScreen"; });
  rt::Timer opens = rt::Timer::once(1700, [this] { stack.push_back("LoadingPopup"); });
  rt::Timer closes = rt::Timer::once(3000, [this] { stack.clear(); });
  host.run(
      "expect-screen IntroScreen\n"
      "expect-popup none\n"
      "wait-until-screen StartScreen\n"
      "wait-until-popup LoadingPopup\n"
      "expect-popup LoadingPopup\n"
      "wait-until-popup none 5000\n");
  // The last popup goes at 3000 and one frame is 50 ms, so the wait has to end in the range from
  // 3000 up to, but not including, 3050.
  EXPECT_GE(host.loop().now(), 3000);
  EXPECT_LT(host.loop().now(), 3050) << "stops at the first frame that shows it";

  // LoadingPopup is open but lies below MessagePopup, and the step refuses it: being somewhere in
  // the stack is not enough.
  stack = {"LoadingPopup", "MessagePopup"};
  EXPECT_EQ(errorOf([&] { host.run("expect-popup LoadingPopup"); }),
            "script:1: expect-popup LoadingPopup: popups, bottom first: LoadingPopup MessagePopup");
  EXPECT_EQ(errorOf([&] { host.run("wait-until-popup VideoReadyPopup 500"); }),
            "script:1: wait-until-popup VideoReadyPopup 500: still no popup VideoReadyPopup after 500 ms "
            "(popups, bottom first: LoadingPopup MessagePopup)");
  EXPECT_EQ(errorOf([&] { host.run("expect-screen LoginScreen"); }),
            "script:1: expect-screen LoginScreen: the screen is StartScreen");
}

TEST_F(AppQuery, WaitsLetServiceThreadsAnswer) {
  std::thread::id answeredOn;
  std::thread service([this, &answeredOn] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the service's own time to answer
    // The thread does not touch the screen field itself; it posts the change, so the field is
    // written and read on one thread only.
    rt::post([this, &answeredOn] {
      screen = "MainMenuScreen";
      answeredOn = std::this_thread::get_id();
    });
  });
  // Catches a failed wait here, so that the join below is reached; destroying a thread that was
  // not joined would end the whole process.
  EXPECT_NO_THROW(host.run("wait-until-screen MainMenuScreen 5000"));
  service.join();
  EXPECT_EQ(answeredOn, std::this_thread::get_id()) << "the answer ran on the loop's thread, within the wait";
}

// However long the encoder's worker and the face finder take in real time (here under the sanitizers),
// their answers land at the virtual time they were asked at, before anything due later: what the
// screen shows at a given moment of a run is the same on every run.
TEST_F(Scene, WorkersAnswerAtTheVirtualTimeTheyWereAskedAt) {
  // Each entry is an event with the virtual time it arrived at, so one comparison checks both
  // order and time.
  std::vector<std::string> seen;
  auto at = [&](const std::string& what) { seen.push_back(what + "@" + std::to_string(static_cast<int>(host.loop().now()))); };
  rt::Timer ticks = rt::Timer::every(10, [&] { at("tick"); });
  rt::VideoEncoder encoder{host.services().life};
  encoder.setWorkDir(host.dataDir() / "recordings");
  rt::Listeners ls;
  ls.add(encoder, "status", [&](rt::Event& e) { at(e.code); });
  encoder.start({320, 240, 20}, "audioMono", false);
  rt::Image frame(320, 240, false, kBlue);
  for (int i = 0; i < 20; ++i) encoder.addVideoFrame(frame);
  host.advance(5);
  // Asked at virtual time 5. The next advance goes to 15, and the encoder's answer has to come in
  // before the tick due at 10.
  encoder.finish();
  host.advance(10);

  auto bytes = rt::files::readFile(fs::path(QUILLABY_SOURCE_DIR) / "tests/fixtures/faces/astronaut-head.jpg");
  ASSERT_TRUE(bytes);
  rt::FaceFinder finder;
  // Asked at 15, between the ticks at 10 and 20. The last advance ends at 25, so exactly two ticks
  // are recorded in all.
  finder.find(rt::Image::decode(*bytes), [&](std::vector<rt::Rect> faces) { at(std::to_string(faces.size()) + " face"); });
  host.advance(10);
  EXPECT_EQ(seen, (std::vector<std::string>{"started@0", "encoded@5", "tick@10", "1 face@15", "tick@20"}));
  EXPECT_TRUE(fs::is_regular_file(encoder.videoPath()));
}

TEST(HeadlessHost, WithoutAnAppQueryScreenChecksSaySo) {
  hosts::HeadlessHost host(sceneOnly());
  EXPECT_EQ(errorOf([&] { host.run("expect-screen StartScreen"); }),
            "script:1: expect-screen StartScreen: the app reports no screen "
            "(a host without the app has no view unless told one)");
}

TEST(HeadlessHost, StartsTheAppOnAStageOfTheProfilesSize) {
  {
    // The inner block ends the host before the device name is checked, since the profile lasts
    // only as long as the host.
    hosts::HeadlessOptions ipad;
    ipad.profile = "ipad";
    hosts::HeadlessHost host(ipad);
    ASSERT_NE(host.appRoot(), nullptr);
    EXPECT_EQ(host.appRoot()->parent(), &host.stage());
    EXPECT_EQ(host.stage().fullScreenWidth(), 2048);
    EXPECT_EQ(host.stage().fullScreenHeight(), 2732);
    EXPECT_EQ(rt::device().model, "iPad13,8");
  }
  EXPECT_EQ(rt::device().name, "desktop") << "the device is given back";
}

// The host and the app meet: the app's screens reach the checks and a tap reaches its buttons.
TEST(HeadlessHost, DrivesTheApp) {
  hosts::HeadlessHost host;
  host.run(
      "expect-screen IntroScreen\n"
      "wait-until-screen StartScreen 2000\n"
      "expect-popup none\n"
      "expect-visible */btnLogin\n");
  // The wait ended when the screen appeared, at 1500 ms, and did not use up its limit of 2000.
  EXPECT_DOUBLE_EQ(host.loop().now(), 1500);
  std::string before = host.currentScreen();
  // Accepts either a new screen or an open popup as the result, so the test does not fix what the
  // button leads to.
  host.tap("*/btnLogin");
  host.advance(500);
  EXPECT_TRUE(host.currentScreen() != before || !host.popups().empty()) << "the press changed what is shown";
}

// The step script that the hosts' README shows runs as it stands.
TEST(HeadlessHost, RunsTheReadmesExample) {
  auto readme = rt::files::readFile(std::filesystem::path(QUILLABY_SOURCE_DIR) / "hosts/README.md");
  ASSERT_TRUE(readme);
  std::string text(readme->begin(), readme->end());
  // The script is found by its opening fence followed at once by a comment line, so the README's
  // example has to keep starting with one. Skipping four characters drops the three of the fence
  // and the line break but keeps the comment.
  auto begin = text.find("```\n# ");
  ASSERT_NE(begin, std::string::npos) << "the README shows a step script";
  begin += 4;
  std::string script = text.substr(begin, text.find("```", begin) - begin);
  hosts::HeadlessHost host;
  EXPECT_NO_THROW(host.run(script, "hosts/README.md")) << script;
}

// A misspelt class name would otherwise wait out its time and fail far from the typo.
TEST(HeadlessHost, RefusesAScreenOrPopupTheAppDoesNotHaveBeforeAnyStepRuns) {
  hosts::HeadlessHost host;
  struct Case {
    std::string line;
    std::string error;
  };
  // Screens and popups are checked as separate sets: LoadingPopup is a real popup but no screen,
  // and StartScreen the reverse.
  const std::vector<Case> cases = {
      {"wait-until-screen StratScreen", "script:2: wait-until-screen StratScreen: the app has no screen \"StratScreen\""},
      {"expect-screen LoadingPopup", "script:2: expect-screen LoadingPopup: the app has no screen \"LoadingPopup\""},
      {"wait-until-popup LoadingPopop", "script:2: wait-until-popup LoadingPopop: the app has no popup \"LoadingPopop\""},
      {"expect-popup StartScreen", "script:2: expect-popup StartScreen: the app has no popup \"StartScreen\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorOf([&] { host.run("advance 2000\n" + c.line); }), c.error);
    EXPECT_DOUBLE_EQ(host.loop().now(), 0) << c.line << ": the first step did not run";
  }
  // The correct names pass on the same host, and "none" is accepted although it names no popup
  // class.
  host.run("expect-popup none\nwait-until-screen StartScreen 2000\nexpect-screen StartScreen");
}

// Five fingers need five photos: the step changes what the emulated source gives, for this host's
// device only, and refuses a file that is not there before anything picks it.
TEST(HeadlessHost, PhotoStepChangesWhatTheCameraOrGalleryGives) {
  {
    hosts::HeadlessHost host(sceneOnly("android-phone"));
    // Held by reference, so each check below sees what the latest step set; the camera path is
    // copied next so that it can serve as the earlier value.
    const rt::EmulatedDevice& device = host.emulator();
    std::string camera = device.cameraFixture;
    host.run("photo gallery tests/fixtures/family/mum.jpg");
    // The relative path in the step is resolved against the fixtures folder and stored in full,
    // not taken from the working directory.
    EXPECT_EQ(device.galleryFixture, (hosts::defaultFixturesRoot() / "tests/fixtures/family/mum.jpg").string());
    EXPECT_EQ(device.cameraFixture, camera);
    host.run("photo camera tests/fixtures/family/dad.jpg");
    EXPECT_EQ(device.cameraFixture, (hosts::defaultFixturesRoot() / "tests/fixtures/family/dad.jpg").string());
    EXPECT_NE(errorOf([&] { host.run("photo gallery tests/fixtures/family/nobody.jpg"); }).find("no file"),
              std::string::npos);
    // The refused step for a missing file left the gallery at the last good photo.
    EXPECT_EQ(device.galleryFixture, (hosts::defaultFixturesRoot() / "tests/fixtures/family/mum.jpg").string());
    EXPECT_NE(errorOf([&] { host.run("photo scanner tests/fixtures/family/mum.jpg"); }).find("camera or gallery"),
              std::string::npos);
  }
  EXPECT_EQ(rt::device().name, "desktop") << "the device is given back";
}

// A phone's emulated services answer from its host's emulator, read at each answer, and go with the host.
TEST(HeadlessHost, APhonesEmulatedServicesAnswerForItsHostAlone) {
  // Counts across both hosts: the phone's encoder brings it to 1 and the desktop's to 2.
  int ready = 0;
  auto countReady = [&](rt::Listeners& ls, rt::VideoEncoder& encoder) {
    ls.add(encoder, "status", [&](rt::Event& e) { ready += e.code == "ready"; });
  };
  {
    hosts::HeadlessHost host(sceneOnly("iphone"));
    rt::Listeners ls;
    countReady(ls, host.services().encoder);
    EXPECT_TRUE(rt::links::canOpenURL("instagram://user?username=quillaby"));
    EXPECT_TRUE(rt::Microphone::isSupported());
    // Changed on a running host: the same two questions that were answered yes above now get no,
    // so nothing was remembered from the start.
    host.emulator().installedApps = {"fb"};
    host.emulator().microphoneFixture.clear();
    EXPECT_FALSE(rt::links::canOpenURL("instagram://user?username=quillaby"));
    EXPECT_FALSE(rt::Microphone::isSupported());
    // Right after the call the count is still 0; the answer needs the clock to move, and 200 ms
    // are enough.
    host.services().encoder.load();
    EXPECT_EQ(ready, 0) << "a phone's encoder answers later";
    host.advance(200);
    EXPECT_EQ(ready, 1);
  }
  EXPECT_FALSE(rt::Microphone::isSupported()) << "no host, no microphone";
  hosts::HeadlessHost desktop(sceneOnly());
  rt::Listeners ls;
  countReady(ls, desktop.services().encoder);
  desktop.services().encoder.load();
  EXPECT_EQ(ready, 2) << "the encoder in the process answers at once";
}

// The app's services belong to their host: a second host alive at the same time has its own life,
// encoder and mixer, and one host's stage hears only its own life.
TEST(HeadlessHost, EachHostHasServicesOfItsOwn) {
  hosts::HeadlessHost first(sceneOnly()), second(sceneOnly());
  EXPECT_NE(&first.services().encoder, &second.services().encoder);
  EXPECT_NE(&first.services().mixer, &second.services().mixer);
  std::vector<std::string> heardByFirst, heardBySecond;
  rt::Listeners ls;
  // Both stages are listened to, so the test sees that the notice reached the first and also that
  // it did not reach the second.
  ls.add(first.stage(), "deactivate", [&](rt::Event& e) { heardByFirst.push_back(e.type); });
  ls.add(second.stage(), "deactivate", [&](rt::Event& e) { heardBySecond.push_back(e.type); });
  first.services().life.setActive(false);
  EXPECT_EQ(heardByFirst, std::vector<std::string>{"deactivate"});
  EXPECT_TRUE(heardBySecond.empty());
  EXPECT_TRUE(second.services().life.isActive());
}

TEST(HeadlessHost, StorageIsAFreshFolderUnlessGiven) {
  // Kept outside the block, so the path can still be checked once its host is gone.
  fs::path made;
  {
    hosts::HeadlessHost host(sceneOnly());
    made = host.dataDir();
    EXPECT_EQ(rt::files::storageDir(), made);
    // A relative path is resolved in the storage folder, so the file ends up in the host's own
    // folder. It also makes sure that a folder with content is removed, not just an empty one.
    ASSERT_TRUE(rt::files::writeBytes("videos/video.mp4", std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_TRUE(fs::exists(made / "videos/video.mp4"));
    hosts::HeadlessHost second(sceneOnly());
    EXPECT_NE(second.dataDir(), made);
  }
  EXPECT_FALSE(fs::exists(made)) << "a folder the host made goes with it";

  fs::path given = fs::temp_directory_path() / ("quillaby-given-" + std::to_string(::getpid()));
  {
    hosts::HeadlessOptions o = sceneOnly();
    o.dataDir = given;
    hosts::HeadlessHost host(o);
    EXPECT_EQ(rt::files::storageDir(), given);
  }
  EXPECT_TRUE(fs::exists(given)) << "a given folder stays";
  fs::remove_all(given);
}

TEST_F(Scene, AppLifeAndLogSteps) {
  std::vector<std::string> notices;
  rt::Listeners listen;
  listen.add(host.stage(), "activate", [&](rt::Event& e) { notices.push_back(e.type); });
  listen.add(host.stage(), "deactivate", [&](rt::Event& e) { notices.push_back(e.type); });
  // The node has three colours: one at the start, one while inactive and another after activation,
  // so coming back differs from never having left.
  EXPECT_EQ(pixelAt(centre("testScene/mcLife")), 0xFF3BAA5Cu);
  // The test writes this line itself, before the script starts; expect-log finds it, with the two
  // parts joined by a space.
  rt::log("Stage", "deactivated!");
  host.run("deactivate\nexpect-log Stage deactivated!");
  EXPECT_EQ(pixelAt(centre("testScene/mcLife")), 0xFF9A9A9Au);
  host.run("activate");
  EXPECT_EQ(pixelAt(centre("testScene/mcLife")), 0xFF1ABC9Cu);
  EXPECT_EQ(notices, (std::vector<std::string>{"deactivate", "activate"}));
  // "Stage deactivated!" is in the log and contains "activated!", but not straight after "Stage ",
  // so the search for the whole phrase finds nothing.
  EXPECT_EQ(errorOf([&] { host.run("expect-log Stage activated!"); }),
            "script:1: expect-log Stage activated!: no log line has \"Stage activated!\"");
}

}  // namespace
