#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/Quillaby.hpp"
#include "hosts/common/Profiles.hpp"
#include "hosts/common/StageServices.hpp"
#include "hosts/headless/ShareSide.hpp"
#include "runtime/core/Device.hpp"
#include "runtime/core/Log.hpp"
#include "runtime/core/Loop.hpp"
#include "runtime/display/Stage.hpp"

namespace hosts {

struct Step;

// A step that cannot be done or whose check fails: the message says what and where.
class StepError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct HeadlessOptions {
  std::string profile = "desktop";  // a compiled-in profile's name or a .json file
  std::filesystem::path fixturesRoot = defaultFixturesRoot();
  std::filesystem::path dataDir;  // the app's storage folder; empty: a fresh temporary one, removed after
  bool startApp = true;           // false: an empty stage, for scenes a test builds itself
  AppConfig app;                  // the settings the app starts with (the account server and its probe)
  bool echoLog = false;           // pass log lines on to stderr as well
  // Changes to the profile after it is read: the device's, and what its emulated services answer (a
  // gallery that fails, a phone without an app, ...).
  std::function<void(rt::DeviceProfile&)> editProfile;
  std::function<void(rt::EmulatedDevice&)> editEmulator;
  // Without the app: what screen and popups a test says are shown.
  AppView view;
};

// The app on an emulated device: virtual clock, offscreen stage of the profile's size, a private
// storage folder, and the steps a script or a test drives it with. One at a time per process.
//
// Paths name nodes by instance name from the app's root container (falling back to the stage;
// a leading '/' starts at the stage): "mcMenu/btnPlay". A '*' stands for any one child, named or
// not. Where several nodes match, the topmost visible one is taken: what a finger would reach.
class HeadlessHost {
 public:
  explicit HeadlessHost(HeadlessOptions options = {});
  ~HeadlessHost();
  HeadlessHost(const HeadlessHost&) = delete;
  HeadlessHost& operator=(const HeadlessHost&) = delete;

  rt::Loop& loop() { return *_loop; }
  rt::Stage& stage() { return *_stage; }
  // The app's services: its life on the device, the video encoder, the real-time mixer.
  rt::AppServices& services() { return _services->app(); }
  const rt::DeviceProfile& profile() const { return _profile; }
  // What the emulated services answer; the back-ends read it as they answer, so a change holds from
  // the next answer on (a new take's microphone fixture, ...).
  rt::EmulatedDevice& emulator() { return *_emulator; }
  const std::filesystem::path& dataDir() const { return _dataDir; }
  // The native side of the profile's extensions (the share side of the iOS profiles); null when it
  // lists none.
  const RecordingShareSide* shareSide() const { return _shareSide.get(); }
  // The app's entry object, or null when the host started without the app.
  rt::Container* appRoot() const { return _app.get(); }

  void advance(double ms);
  // Pointer down and up at the centre of the node, in stage pixels. Fails when the node is missing,
  // hidden, has no size, lies off screen, or when another node above it takes the press.
  void tap(const std::string& path);
  void tapAt(double x, double y);
  // Drags from the node's centre by (dx, dy) stage pixels over five frames.
  void drag(const std::string& path, double dx, double dy);
  // Taps the field (which must then have the focus) and types the text into it.
  void type(const std::string& path, const std::string& text);
  void key(const std::string& name);
  void zoom(const std::string& path, double factor);
  void pan(const std::string& path, double dx, double dy);
  // Two touches 100 px apart about the node's centre move apart (or together) by the factor over
  // five frames, then lift: what the stage makes of two fingers, zoom and pan events included.
  void pinch(const std::string& path, double factor);
  // Renders the stage and writes it as PNG (folders made as needed).
  void screenshot(const std::filesystem::path& file);

  // What the app's view reports (the options' view without the app); throws StepError when there is none.
  std::string currentScreen() const;
  std::vector<std::string> popups() const;

  // The node at a path; throws StepError naming the first name that does not resolve and what is there.
  rt::NodePtr find(const std::string& path) const;
  // The tree of instance names under a path (the stage when empty), one node a line, indented,
  // with the kind of node, hidden ones marked: what a script author needs to write paths.
  std::string describeTree(const std::string& path = "") const;
  // Shown on screen: on the stage, and it and every ancestor visible.
  static bool isShown(const rt::Node& node);

  // Runs a script (see Script.hpp); throws ScriptError naming the line that failed.
  void run(const std::string& scriptText, const std::string& sourceName = "script");
  void runFile(const std::filesystem::path& file);

  // Every line logged since the host was made.
  const std::vector<std::string>& logLines() const { return _logLines; }

  // Virtual time a wait-until step allows by default, and the real time it gives service threads
  // (HTTP, encoder) after each frame to post their replies.
  double waitLimitMs = 10000;
  double realSliceMs = 2;

 private:
  void runStep(const Step& step);
  // Refuses a screen or popup name that no class of the app has, before the first step runs.
  void checkClassNames(const std::vector<Step>& steps, const std::string& sourceName) const;
  void waitUntil(const std::string& what, const std::function<bool()>& done, double limitMs,
                 const std::function<std::string()>& describe);
  rt::Point centreOf(const rt::Node& node, const std::string& path, const char* action) const;

  HeadlessOptions _options;
  rt::DeviceProfile _profile;
  std::shared_ptr<rt::EmulatedDevice> _emulator;
  rt::DeviceProfile _previousDevice;
  std::filesystem::path _dataDir;
  bool _ownsDataDir = false;
  std::vector<std::string> _logLines;
  rt::LogSink _previousSink;
  std::unique_ptr<rt::Loop> _loop;
  std::shared_ptr<RecordingShareSide> _shareSide;
  std::unique_ptr<rt::Stage> _stage;
  std::optional<StageServices> _services;
  std::shared_ptr<rt::Container> _app;
  AppView _view;
};

}  // namespace hosts
