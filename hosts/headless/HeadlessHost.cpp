/*
 * Runs the app without a window and drives it by steps, from a script or from direct calls. The
 * constructor swaps in an emulated device and a log sink for the whole process, then builds the
 * loop, the stage, the services and the app on top of each other; the destructor takes them down
 * and puts the old device and sink back. A script is parsed and its class names checked before the
 * first step runs. Steps that name a node look it up with find(), send input to the stage and let
 * the loop run what that caused. Failures are thrown as StepError, and run() adds the script line
 * to them.
 */
#include "hosts/headless/HeadlessHost.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include "app/Quillaby.hpp"
#include "hosts/headless/Script.hpp"
#include "runtime/core/AppLife.hpp"
#include "runtime/core/Files.hpp"
#include "runtime/display/Stage.hpp"
#include "runtime/display/TurnedRaster.hpp"
#include "runtime/media/AudioOutput.hpp"
#include "runtime/photo/EmulatedSources.hpp"
#include "runtime/store/CredentialStore.hpp"
#include "runtime/text/TextField.hpp"

namespace hosts {
namespace fs = std::filesystem;
namespace {

// Empty parts are kept, so that find() can refuse them: "a//b" gives "a", "" and "b", and "a/"
// gives "a" and "". The <= in the loop is what lets the empty part after a final slash through.
std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// Every node the names reach, in drawing order, and how far the deepest attempt got.
struct Search {
  // Only a reference to the names is kept, so the vector must outlive the search.
  explicit Search(const std::vector<std::string>& p) : parts(p) {}
  const std::vector<std::string>& parts;
  std::vector<rt::NodePtr> found;
  std::size_t deepest = 0;
  std::vector<const rt::Container*> stuckAt;

  // Goes depth first and matches the name at this level against the children, so level must be
  // below parts.size(). With several matches each branch is followed, and a branch that fails does
  // not stop the others.
  void walk(const rt::Container& at, std::size_t level) {
    bool any = false;
    for (const auto& child : at.children()) {
      if (parts[level] != "*" && child->name != parts[level]) continue;
      any = true;
      if (level + 1 == parts.size()) {
        found.push_back(child);
      } else if (child->isContainer()) {
        walk(static_cast<const rt::Container&>(*child), level + 1);
      } else {
        // The name matched, but a node without children cannot hold the next one. Null is noted
        // because there are no child names to offer in the message.
        note(level + 1, nullptr);
      }
    }
    if (!any) note(level, &at);
  }
  // Keeps only the places of the deepest failure: a deeper one clears the list, an equal one joins
  // it and a shallower one is dropped.
  void note(std::size_t level, const rt::Container* at) {
    if (level > deepest) {
      deepest = level;
      stuckAt.clear();
    }
    if (level == deepest) stuckAt.push_back(at);
  }
};

std::string joined(const std::vector<std::string>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += (i ? "/" : "") + parts[i];
  return out;
}

// Collects what could have been meant, for the error message. The set sorts the names and merges
// equal ones from several places; after 15 names the list ends in "...".
std::string childNames(const std::vector<const rt::Container*>& places) {
  std::set<std::string> names;
  bool unnamed = false;
  for (const auto* c : places) {
    if (!c) continue;
    for (const auto& child : c->children()) {
      if (child->name.empty()) unnamed = true;
      else names.insert(child->name);
    }
  }
  std::string out;
  std::size_t shown = 0;
  for (const auto& n : names) {
    if (++shown > 15) {
      out += ", ...";
      break;
    }
    out += (out.empty() ? "" : ", ") + n;
  }
  if (unnamed) out += std::string(out.empty() ? "" : ", ") + "unnamed ones";
  return out.empty() ? "it has no children" : "there: " + out;
}

// Script arguments have passed the parser's number check by now, so strtod's 0 for unreadable text
// does not come up.
double parseNumber(const std::string& s) { return std::strtod(s.c_str(), nullptr); }

}  // namespace

// The order matters: the profile is final before the device is set and the stage takes its size,
// and the services need the stage and must exist before the app is created.
HeadlessHost::HeadlessHost(HeadlessOptions options) : _options(std::move(options)) {
  Profile loaded = loadProfile(_options.profile, _options.fixturesRoot);
  _profile = std::move(loaded.device);
  _emulator = std::make_shared<rt::EmulatedDevice>(std::move(loaded.emulator));
  // The edits come before anything is built from the profile. A storage folder set by an edit does
  // not last, as dataDir is written again below.
  if (_options.editProfile) _options.editProfile(_profile);
  if (_options.editEmulator) _options.editEmulator(*_emulator);
  if (!_options.dataDir.empty()) {
    _dataDir = _options.dataDir;
  } else {
    std::string pattern = (fs::temp_directory_path() / "quillaby-headless-XXXXXX").string();
    // mkdtemp replaces the X's in the string itself, so afterwards pattern is the name of the new
    // folder. Ownership is noted only once that worked, and the destructor deletes only a folder
    // made here.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary storage folder in " + pattern);
    _dataDir = pattern;
    _ownsDataDir = true;
  }
  _profile.dataDir = _dataDir.string();
  _previousDevice = rt::device();
  rt::setDevice(_profile);

  // The sink refers to this host, which is why the destructor must put the previous one back.
  // Lines are kept whether or not they are echoed.
  _previousSink = rt::setLogSink([this](const std::string& line) {
    _logLines.push_back(line);
    if (_options.echoLog && _previousSink) _previousSink(line);
  });

  _loop = std::make_unique<rt::Loop>(rt::Loop::ClockKind::Virtual);
  // A turned copy draws a pixel's rounding apart from a direct paint: a host starts with none, so
  // what it shows does not hang on what hosts before it in the process drew.
  rt::TurnedRasters::instance().clear();
  _stage = std::make_unique<rt::Stage>(_profile.screenWidth, _profile.screenHeight);
  _stage->setSafeAreaInsets(_profile.safeAreaInsets);
  // Frames only tick here; pixels are drawn when a screenshot or the video capture asks for them.
  _loop->setFrameHandler([stage = _stage.get()] { stage->tick(); });
  StageServices::Backends backends;
  backends.useSoundOutput = rt::audio::useHeadlessOutput;
  backends.photos = std::make_shared<rt::photo::EmulatedSources>(_emulator);
  backends.microphone = std::make_shared<rt::mic::FixtureMicrophone>(_emulator);
  StageServices::emulatePhone(_profile, _emulator, backends);
  _services.emplace(*_stage, std::move(backends));
  // The device's keychain: it keeps what it is given, unless a test makes it refuse.
  rt::CredentialStore::emulate(rt::CredentialStore::Refusal::None);
  // One share side serves all the listed extensions. It takes the app's life from the services, so
  // it can only be made after them, and it is registered before the app starts.
  if (!_emulator->nativeExtensions.empty()) _shareSide = std::make_shared<RecordingShareSide>(_services->app().life, _emulator->shareHandOverMs);
  for (const auto& id : _emulator->nativeExtensions) rt::native::registerSide(id, _shareSide);
  if (_options.startApp) _app = Quillaby::create(*_stage, _services->app(), _options.app);
  _view = _options.startApp ? Quillaby::view() : _options.view;
  _loop->runPending();
}

// Takes things down from the top: the app first, then the native side and the services, then the
// stage and the loop. The frame handler holds a bare pointer to the stage, so it is cleared before
// the stage goes.
HeadlessHost::~HeadlessHost() {
  if (_app) Quillaby::shutdown();
  _app.reset();
  for (const auto& id : _emulator->nativeExtensions) rt::native::unregisterSide(id);
  _shareSide.reset();
  _services.reset();
  rt::CredentialStore::emulate(std::nullopt);
  _loop->setFrameHandler(nullptr);
  _stage.reset();
  _loop.reset();
  rt::setLogSink(_previousSink);
  rt::setDevice(_previousDevice);
  if (_ownsDataDir) {
    // The error code form is used so that a folder that cannot be removed does not throw out of
    // the destructor.
    std::error_code ec;
    fs::remove_all(_dataDir, ec);
  }
}

void HeadlessHost::advance(double ms) { _loop->advance(ms); }

// Looks at the visible flags only: a node lying off screen or covered by another still counts as
// shown.
bool HeadlessHost::isShown(const rt::Node& node) {
  if (!node.stage()) return false;
  for (const rt::Node* n = &node; n; n = n->parent()) {
    if (!n->visible()) return false;
  }
  return true;
}

// Searches from the app's root and turns to the stage when nothing is found there or the path
// starts with '/'. It returns a node or throws, never null.
rt::NodePtr HeadlessHost::find(const std::string& path) const {
  bool fromStage = path.starts_with("/");
  std::vector<std::string> parts = splitPath(fromStage ? path.substr(1) : path);
  for (const auto& p : parts) {
    if (p.empty()) throw StepError("\"" + path + "\" has an empty name in it");
  }
  Search fromApp(parts);
  if (_app && !fromStage) {
    fromApp.walk(*_app, 0);
  }
  // The second search runs only if the first found nothing, so a match under the app hides equal
  // paths elsewhere on the stage.
  Search fromTop(parts);
  if (fromApp.found.empty()) fromTop.walk(*_stage, 0);
  Search& s = fromApp.found.empty() ? fromTop : fromApp;
  if (s.found.empty()) {
    // Report the attempt that got furthest.
    Search& best = fromApp.deepest > fromTop.deepest ? fromApp : fromTop;
    // The depth is the number of names that did resolve. If "mcMenu/btnPlay" finds mcMenu but no
    // btnPlay, deepest is 1 and the message reads: no "btnPlay" under "mcMenu", followed by the
    // children found there.
    std::string where = best.deepest == 0 ? (&best == &fromApp ? "on the app's root container" : "on the stage")
                                          : "under \"" + joined(parts, best.deepest) + "\"";
    std::string missing = best.deepest < parts.size() ? parts[best.deepest] : parts.back();
    throw StepError("no \"" + missing + "\" " + where + " (" + childNames(best.stuckAt) + ")");
  }
  // Matches are in drawing order, so going backwards meets the topmost first. If none is shown the
  // last match is returned all the same: expect-hidden needs a node to look at, and centreOf() can
  // then say which part is hidden.
  for (auto it = s.found.rbegin(); it != s.found.rend(); ++it) {
    if (isShown(**it)) return *it;
  }
  return s.found.back();
}

std::string HeadlessHost::describeTree(const std::string& path) const {
  std::ostringstream out;
  std::function<void(const rt::Node&, int)> walk = [&](const rt::Node& n, int depth) {
    // The special kinds are asked for before the general one, so a clip is listed as "clip" even
    // if it can hold children. A line may read: btnPlay  clip frame 2/3 hidden.
    const char* kind = dynamic_cast<const rt::TextField*>(&n) ? "text"
                       : dynamic_cast<const rt::Clip*>(&n)    ? "clip"
                       : n.isContainer()                       ? "container"
                                                               : "drawing";
    out << std::string(depth * 2, ' ') << (n.name.empty() ? "(unnamed)" : n.name) << "  " << kind;
    if (auto* clip = dynamic_cast<const rt::Clip*>(&n); clip && clip->totalFrames() > 1)
      out << " frame " << clip->currentFrame() << "/" << clip->totalFrames();
    if (!n.visible()) out << " hidden";
    out << "\n";
    if (n.isContainer()) {
      for (const auto& child : static_cast<const rt::Container&>(n).children()) walk(*child, depth + 1);
    }
  };
  if (path.empty()) walk(*_stage, 0);
  else walk(*find(path), 0);
  return out.str();
}

// Gives the point the pointer steps aim at, in stage pixels, or throws with the reason. Each call
// of fail() throws, so a later check can rely on the earlier ones.
rt::Point HeadlessHost::centreOf(const rt::Node& node, const std::string& path, const char* action) const {
  auto fail = [&](const std::string& why) { throw StepError(std::string(action) + " " + path + ": " + why); };
  if (!node.stage()) fail("it is not on the stage");
  // Goes from the node upwards, so the message names the hidden part nearest to it.
  for (const rt::Node* n = &node; n; n = n->parent()) {
    if (n->visible()) continue;
    std::string part = n == &node ? "it is hidden" : (n->name.empty() ? "a part holding it" : n->name) + " is hidden";
    // Screens show some buttons only after their opening animation or an answer.
    fail("it is not shown yet (" + part + "); if it appears later, advance the clock first");
  }
  // The bounds are asked for relative to the stage, so parents' positions are already in them. A
  // box at x 100 with width 40 has its centre at x 120.
  rt::Rect r = node.getBounds(_stage.get());
  if (r.empty()) fail("it has no size");
  rt::Point c{r.x + r.width / 2, r.y + r.height / 2};
  // The right and bottom edges are outside: on a screen 320 wide, x 319.5 can be tapped and x 320
  // cannot.
  if (c.x < 0 || c.y < 0 || c.x >= _stage->fullScreenWidth() || c.y >= _stage->fullScreenHeight()) {
    std::ostringstream at;
    at << "its centre (" << c.x << ", " << c.y << ") is off the " << _stage->fullScreenWidth() << " x "
       << _stage->fullScreenHeight() << " screen";
    fail(at.str());
  }
  return c;
}

// Sends a real press to the stage rather than calling the node, so whatever lies above it gets the
// press as it would from a finger. A temporary listener on the node tells whether the press
// arrived.
void HeadlessHost::tap(const std::string& path) {
  rt::NodePtr node = find(path);
  rt::Point c = centreOf(*node, path, "tap");
  // Only a node that can take presses is expected to get this one: a disabled button lets it through.
  bool takesPresses = node->mouseEnabled();
  // One ancestor that keeps the mouse from its children is enough to turn the check off.
  for (rt::Container* p = node->parent(); p; p = p->parent()) takesPresses = takesPresses && p->mouseChildren();
  bool reached = false;
  rt::Listeners probe;
  probe.add(*node, "pointerDown", [&](rt::Event&) { reached = true; });
  probe.add(*node, "pointerDown", [&](rt::Event&) { reached = true; }, true);
  _stage->pointerDown(0, c.x, c.y);
  // The listeners go before the release, so what the app does on the tap runs without them.
  probe.clear();
  _stage->pointerUp(0, c.x, c.y);
  _loop->runPending();
  // Checked only after the release, so a failed tap does not leave the pointer pressed for the
  // next step.
  if (takesPresses && !reached) {
    std::ostringstream at;
    at << "tap " << path << ": something above it took the press at (" << c.x << ", " << c.y << ")";
    throw StepError(at.str());
  }
}

void HeadlessHost::tapAt(double x, double y) {
  _stage->pointerDown(0, x, y);
  _stage->pointerUp(0, x, y);
  _loop->runPending();
}

// With dx 100 the pointer stops at 20, 40, 60, 80 and 100. The clock moves one frame after each
// stop, so the app sees a movement in progress; a drag therefore costs five frames of virtual
// time.
void HeadlessHost::drag(const std::string& path, double dx, double dy) {
  rt::Point c = centreOf(*find(path), path, "drag");
  constexpr int kSteps = 5;
  double frameMs = 1000.0 / _stage->frameRate();
  _stage->pointerDown(0, c.x, c.y);
  for (int i = 1; i <= kSteps; ++i) {
    _stage->pointerMove(0, c.x + dx * i / kSteps, c.y + dy * i / kSteps);
    _loop->advance(frameMs);
  }
  _stage->pointerUp(0, c.x + dx, c.y + dy);
  _loop->runPending();
}

void HeadlessHost::type(const std::string& path, const std::string& text) {
  rt::NodePtr node = find(path);
  // The kind of node is checked before the tap, so a wrong path fails without pressing anything.
  auto* field = dynamic_cast<rt::InputTarget*>(node.get());
  if (!field) throw StepError("type " + path + ": it is not an input field");
  tap(path);
  // The text goes to the stage, not to the field, so without this check it could end up in another
  // field that still has the focus.
  if (_stage->focus() != field) throw StepError("type " + path + ": tapping it did not give it the focus");
  _stage->textInput(text);
  _loop->runPending();
}

void HeadlessHost::key(const std::string& name) {
  _stage->keyDown(name);
  _loop->runPending();
}

void HeadlessHost::zoom(const std::string& path, double factor) {
  rt::Point c = centreOf(*find(path), path, "zoom");
  // Hands the stage one finished gesture with the same factor for both axes. pinch() takes the
  // longer way through two touches.
  _stage->gestureZoom(c.x, c.y, factor, factor);
  _loop->runPending();
}

void HeadlessHost::pan(const std::string& path, double dx, double dy) {
  rt::Point c = centreOf(*find(path), path, "pan");
  _stage->gesturePan(c.x, c.y, dx, dy);
  _loop->runPending();
}

void HeadlessHost::pinch(const std::string& path, double factor) {
  rt::Point c = centreOf(*find(path), path, "pinch");
  constexpr int kSteps = 5;
  constexpr double kApart = 100;
  double frameMs = 1000.0 / _stage->frameRate();
  // Touches are pointers from 1; 0 is the mouse.
  _stage->pointerDown(1, c.x - kApart / 2, c.y);
  _stage->pointerDown(2, c.x + kApart / 2, c.y);
  double half = kApart / 2;
  for (int i = 1; i <= kSteps; ++i) {
    // Equal ratios instead of equal distances: with factor 2 half goes from 50 to about 57.4, 66,
    // 75.8, 87.1 and 100. A factor below 1 brings the touches together in the same way.
    half = kApart / 2 * std::pow(factor, double(i) / kSteps);
    _stage->pointerMove(1, c.x - half, c.y);
    _stage->pointerMove(2, c.x + half, c.y);
    _loop->advance(frameMs);
  }
  // After the loop half still holds the last offset, so the fingers lift where they stopped and
  // add no movement.
  _stage->pointerUp(2, c.x + half, c.y);
  _stage->pointerUp(1, c.x - half, c.y);
  _loop->runPending();
}

void HeadlessHost::screenshot(const fs::path& file) {
  std::vector<std::uint8_t> png = _stage->render().encodePng();
  std::string error;
  if (!rt::files::writeFileAtomic(file, png, &error)) throw StepError("screenshot: " + error);
}

std::string HeadlessHost::currentScreen() const {
  // An unset function means there is no view at all, which is an error; an empty name from a set
  // one is passed on as it is.
  if (!_view.currentScreen) throw StepError("the app reports no screen (a host without the app has no view unless told one)");
  return _view.currentScreen();
}

std::vector<std::string> HeadlessHost::popups() const {
  if (!_view.popups) throw StepError("the app reports no popups (a host without the app has no view unless told one)");
  return _view.popups();
}

// Checks, moves the clock one frame, then gives other threads a slice of real time if the
// condition still fails. The limit counts virtual time only.
void HeadlessHost::waitUntil(const std::string& what, const std::function<bool()>& done, double limitMs,
                             const std::function<std::string()>& describe) {
  double frameMs = 1000.0 / _stage->frameRate();
  double waited = 0;
  _loop->runPending();
  while (!done()) {
    // The condition is tested before the limit, so even a limit of 0 gets one check. The wait ends
    // on whole frames: with 40 ms frames and a limit of 100 it gives up at 120.
    if (waited >= limitMs) {
      std::ostringstream msg;
      msg << "still no " << what << " after " << waited << " ms (" << describe() << ")";
      throw StepError(msg.str());
    }
    _loop->advance(frameMs);
    waited += frameMs;
    if (!done()) _loop->runUntil(done, realSliceMs);
  }
}

namespace {
// The word for an empty stack is the one scripts use, so "expect-popup none" needs no case of its
// own.
std::string topPopup(const std::vector<std::string>& stack) { return stack.empty() ? "none" : stack.back(); }
std::string describeStack(const std::vector<std::string>& stack) {
  if (stack.empty()) return "no popup is open";
  std::string out = "popups, bottom first:";
  for (const auto& p : stack) out += " " + p;
  return out;
}
}  // namespace

// Arguments are read by index without a check, because parseScript() has already compared their
// number with the grammar. A new verb needs a branch here as well as a row there.
void HeadlessHost::runStep(const Step& step) {
  const auto& a = step.args;
  const std::string& v = step.verb;
  if (v == "tap") {
    tap(a[0]);
  } else if (v == "tap-at") {
    tapAt(parseNumber(a[0]), parseNumber(a[1]));
  } else if (v == "drag") {
    drag(a[0], parseNumber(a[1]), parseNumber(a[2]));
  } else if (v == "type") {
    type(a[0], a[1]);
  } else if (v == "key") {
    key(a[0]);
  } else if (v == "zoom") {
    zoom(a[0], parseNumber(a[1]));
  } else if (v == "pan") {
    pan(a[0], parseNumber(a[1]), parseNumber(a[2]));
  } else if (v == "pinch") {
    pinch(a[0], parseNumber(a[1]));
  } else if (v == "advance") {
    advance(parseNumber(a[0]));
  } else if (v == "wait-real") {
    double ms = parseNumber(a[0]);
    // The condition is never true, so the loop runs for the full time.
    _loop->runUntil([] { return false; }, ms);
  } else if (v == "wait-until-screen") {
    double limit = a.size() > 1 ? parseNumber(a[1]) : waitLimitMs;
    waitUntil("screen " + a[0], [&] { return currentScreen() == a[0]; }, limit,
              [&] { return "shown: " + currentScreen(); });
  } else if (v == "wait-until-popup") {
    double limit = a.size() > 1 ? parseNumber(a[1]) : waitLimitMs;
    waitUntil(a[0] == "none" ? "end of the popups" : "popup " + a[0], [&] { return topPopup(popups()) == a[0]; },
              limit, [&] { return describeStack(popups()); });
  } else if (v == "expect-screen") {
    std::string shown = currentScreen();
    if (shown != a[0]) throw StepError("the screen is " + (shown.empty() ? std::string("none") : shown));
  } else if (v == "expect-popup") {
    auto stack = popups();
    if (topPopup(stack) != a[0]) throw StepError(describeStack(stack));
  } else if (v == "expect-visible" || v == "expect-hidden") {
    // find() throws when the node is missing, so expect-hidden passes only for a node that exists
    // and is not shown.
    bool shown = isShown(*find(a[0]));
    if (shown != (v == "expect-visible")) throw StepError(a[0] + (shown ? " is shown" : " is not shown"));
  } else if (v == "expect-frame") {
    auto clip = std::dynamic_pointer_cast<rt::Clip>(find(a[0]));
    if (!clip) throw StepError(a[0] + " is not a clip");
    int want = static_cast<int>(parseNumber(a[1]));
    if (clip->currentFrame() != want)
      throw StepError(a[0] + " shows frame " + std::to_string(clip->currentFrame()) + " of " +
                      std::to_string(clip->totalFrames()));
  } else if (v == "expect-text") {
    auto field = std::dynamic_pointer_cast<rt::TextField>(find(a[0]));
    if (!field) throw StepError(a[0] + " is not a text field");
    // Without a text the step expects the field to be empty.
    std::string want = a.size() > 1 ? a[1] : "";
    if (field->text() != want) throw StepError(a[0] + " holds \"" + field->text() + "\"");
  } else if (v == "expect-log") {
    bool seen = false;
    // Part of a line is enough, and the search covers the lines since the host was made, so one
    // logged long before this step counts too.
    for (const auto& line : _logLines) seen = seen || line.find(a[0]) != std::string::npos;
    if (!seen) throw StepError("no log line has \"" + a[0] + "\"");
  } else if (v == "activate" || v == "deactivate") {
    _services->app().life.setActive(v == "activate");
    _loop->runPending();
  } else if (v == "dump") {
    std::cout << describeTree(a.empty() ? "" : a[0]) << std::flush;
  } else if (v == "screenshot") {
    screenshot(a[0]);
  } else if (v == "photo") {
    // What the emulated camera or gallery gives from now on: a family of five needs five photos.
    fs::path file = a[1];
    // A relative name is looked up in the fixtures folder, not in the working folder. The file
    // must exist now, so a wrong name fails at this step and not later when the app asks for a
    // photo.
    if (file.is_relative()) file = _options.fixturesRoot / file;
    if (!fs::is_regular_file(file)) throw StepError("photo: no file " + file.string());
    (a[0] == "camera" ? _emulator->cameraFixture : _emulator->galleryFixture) = file.string();
  } else {
    throw StepError("the host does not know \"" + v + "\"");
  }
}

// A misspelt class name would otherwise show up only after a wait had run to its limit. The word
// "none" is let through for popups but not for screens.
void HeadlessHost::checkClassNames(const std::vector<Step>& steps, const std::string& sourceName) const {
  const AppView& q = _view;
  if (!q.screenClasses || !q.popupClasses) return;  // a scene without the app
  auto known = [](const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  const std::vector<std::string> screens = q.screenClasses(), popups = q.popupClasses();
  for (const auto& step : steps) {
    bool screenStep = step.verb == "expect-screen" || step.verb == "wait-until-screen";
    bool popupStep = step.verb == "expect-popup" || step.verb == "wait-until-popup";
    if (screenStep && !known(screens, step.args[0]))
      throw ScriptError(sourceName, step.line, step.text + ": the app has no screen \"" + step.args[0] + "\"");
    if (popupStep && step.args[0] != "none" && !known(popups, step.args[0]))
      throw ScriptError(sourceName, step.line, step.text + ": the app has no popup \"" + step.args[0] + "\"");
  }
}

// The whole script is parsed first, so a mistake in its last line stops it before the app is
// touched.
void HeadlessHost::run(const std::string& scriptText, const std::string& sourceName) {
  std::vector<Step> steps = parseScript(scriptText, sourceName);
  checkClassNames(steps, sourceName);
  for (const auto& step : steps) {
    try {
      runStep(step);
    } catch (const ScriptError&) {
      throw;
    } catch (const std::exception& e) {
      std::string why = e.what();
      // Some messages already begin with the step, such as "tap mcMenu/btnPlay: it has no size".
      // Those are kept, and the others get the step's text in front, so it does not appear twice.
      throw ScriptError(sourceName, step.line, why.starts_with(step.text) ? why : step.text + ": " + why);
    }
  }
}

void HeadlessHost::runFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error(file.string() + ": cannot read the script");
  std::ostringstream text;
  text << in.rdbuf();
  run(text.str(), file.string());
}

}  // namespace hosts
