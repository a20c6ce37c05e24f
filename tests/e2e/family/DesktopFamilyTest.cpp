// The whole journey in the desktop window under Xvfb, driven with xdotool as a person would: a new
// account, a new family, five fingers each with a portrait picked through the choose-photo popup
// (four through the file chooser, one dropped on the window while the chooser is open), framed with
// the wheel and the mouse (the first, a real face, by the framing screen alone), its member stepped to with the arrows and its answer sung into a
// microphone (a PulseAudio null sink fed from a WAV; without PulseAudio the take finds no
// microphone), then a hand, a background, the video and the gallery. The window tells which screen
// it shows through its state log, which every step waits on. The song is filmed with every core kept
// busy, and the file is held to what the song's clock puts in it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "app/data/PopupName.hpp"
#include "app/data/ScreenName.hpp"
#include "app/manager/SessionRepository.hpp"
#include "runtime/media/Sound.hpp"
#include "runtime/photo/FaceFinder.hpp"
#include "app/screen/SetImageScreen.hpp"
#include "tests/e2e/ChooserUser.hpp"
#include "tests/e2e/family/FamilyPhotos.hpp"
#include "tests/flows/video/VideoKit.hpp"
#include "tests/unit/app/accounts/AccountServers.hpp"
#include "tests/unit/runtime/store/keyring/PrivateSecretService.hpp"

extern char** environ;

using namespace accounts_test;

namespace {

const auto* const secretService = ::testing::AddGlobalTestEnvironment(new PrivateSecretServiceEnvironment);

bool onPath(const char* tool) { return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0; }

// Each member's portrait and the tone its answer is sung on; a badge of the finger's own pure colour
// on the collar tells the fingers apart in the video.
struct Portrait {
  const char* file;
  double answerHz;
};
constexpr std::array<Portrait, 5> kPortraits{
    {{"dad.jpg", 2300}, {"mum.jpg", 2700}, {"baby.jpg", 3100}, {"son.jpg", 3500}, {"grandma.jpg", 3900}}};
// A badge in photo pixels.
struct Badge {
  int x, y, width, height;
  double centreX() const { return x + width / 2.0; }
  double centreY() const { return y + height / 2.0; }
};
// The badge on the 960 x 1280 portraits, and how far the wheel shrinks each photo while framing.
constexpr Badge kPortraitBadge{430, 750, 100, 100};
constexpr int kZoomOutNotches = 6;
// The finger whose photo is a real face off the photo's middle: the framing screen puts it right
// by itself, with no zoom and no drag.
constexpr int kFaceFinger = 1;
// The finger whose photo is dropped on the window instead of chosen in the file chooser.
constexpr int kDroppedFinger = 3;

// A process of the run, ended (and waited for) when the test is done with it.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::map<std::string, std::string>& env, const fs::path& log) {
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      if (!env.count(v.substr(0, v.find('=')))) vars.push_back(v);
    }
    for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    for (auto& v : vars) envp.push_back(v.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawnp(&_pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) _pid = 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() { stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool running() {
    if (_pid <= 0) return false;
    if (::waitpid(_pid, &_status, WNOHANG) == _pid) _pid = 0;
    return _pid > 0;
  }
  // SIGTERM, and SIGKILL if it has not ended 20 s later; the exit status.
  int stop() {
    if (_pid > 0) {
      ::kill(_pid, SIGTERM);
      for (int i = 0; i < 200 && running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (_pid > 0) {
        ::kill(_pid, SIGKILL);
        ::waitpid(_pid, &_status, 0);
        _pid = 0;
      }
    }
    return _status;
  }

 private:
  pid_t _pid = 0;
  int _status = -1;
};

// Every core the test may use kept busy, by one spinning process each, for as long as this lives.
class CpuLoad {
 public:
  explicit CpuLoad(const fs::path& log) {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int cores = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    for (int i = 0; i < std::max(1, cores); ++i) {
      _spinners.push_back(std::make_unique<Child>(std::vector<std::string>{"sh", "-c", "while :; do :; done"},
                                                  std::map<std::string, std::string>{}, log));
    }
  }
  std::size_t size() const { return _spinners.size(); }

 private:
  std::vector<std::unique_ptr<Child>> _spinners;
};

// Until the condition holds, looking every 50 ms, for at most the limit (generous: the machine is
// shared with other builds and only the order of things matters).
template <class F>
bool waitUntil(F&& condition, double limitS) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(limitS * 1000));
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// How many times the framing screen's search for faces has answered, by the log.
int faceAnswers(const std::vector<std::string>& log) {
  return static_cast<int>(std::count_if(log.begin(), log.end(), [](const std::string& line) {
    return line.find("SetImageScreen - faces:") != std::string::npos;
  }));
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Where the window run presses, as fractions of the screen, read off the same screens on the
// headless host (desktop profile); and where framing has to drag each photo after zooming out.
using Points = std::map<std::string, rt::Point>;

Points findButtons(const AccountServerProcess& accounts, const std::array<fs::path, 5>& photos) {
  TempFolder data;
  hosts::HeadlessOptions options;
  options.dataDir = data.path;
  options.app.accountServerUrl = options.app.probeUrl = accounts.url();
  hosts::HeadlessHost host(options);
  auto& app = Application::instance();
  const double w = host.stage().fullScreenWidth(), h = host.stage().fullScreenHeight();
  Points points;
  auto fraction = [&](rt::Point p) { return rt::Point{p.x / w, p.y / h}; };
  auto take = [&](const std::string& key, const std::string& path) {
    rt::Rect r = host.find("*/" + path)->getBounds(&host.stage());
    points[key] = fraction({r.x + r.width / 2, r.y + r.height / 2});
  };
  auto show = [&](ScreenClassRef screen) {
    app.screen().showScreen(screen);
    host.advance(50);
  };
  host.advance(1500);
  take("start/new", "btnNewAccount");
  host.tap("*/btnNewAccount");
  host.advance(1000);
  for (const char* name : {"txtEmail", "txtPassword", "btnContinue"}) take(std::string("new/") + name, name);
  show(ScreenName::MENU_SCREEN);
  take("menu/create", "btnCreate");
  show(ScreenName::VIDEO_MENU_SCREEN);
  for (const char* name : {"btnPhotos", "btnBackgrounds", "btnCreate"}) take(std::string("video/") + name, name);
  show(ScreenName::SET_FINGERS_SCREEN);
  for (int n = 1; n <= 5; ++n)
    points["hand/finger" + std::to_string(n)] = fraction(host.find("*/mcFingerMask" + std::to_string(n))->localToGlobal({0, 0}));
  take("hand/right", "btnRight");
  take("hand/done", "btnDone");
  app.screen().showPopup(PopupName::CHOOSE_PHOTO_POPUP);
  take("choose/gallery", "btnGallery");
  app.screen().hidePopup();
  for (int n = 1; n <= 5; ++n) {
    // The photo opens on its face, or centred; once the search for faces has answered, the face
    // stays as it opened and the others are zoomed out about the window's middle, then dragged
    // until their middle is the window's.
    auto bytes = rt::files::readFile(photos[n - 1]);
    auto photo = bytes ? rt::Image::decode(*bytes) : nullptr;
    app.screen().showScreen(SetImageScreen::framing(photo));
    host.loop().runUntil([&] { return faceAnswers(host.logLines()) == n; }, 60000);
    host.advance(50);
    auto& framing = dynamic_cast<SetImageScreen&>(*app.screen().curScreen());
    const rt::Rect& r = framing.window();
    rt::Point centre = framing.content()->localToGlobal({r.x + r.width / 2, r.y + r.height / 2});
    if (n != kFaceFinger) {
      for (int i = 0; i < kZoomOutNotches; ++i) host.stage().gestureZoom(centre.x, centre.y, 1 / 1.1, 1 / 1.1);
    }
    auto place = host.find("*/mcImagePlace");
    rt::Point middle = place->parent()->localToGlobal({place->x(), place->y()});
    std::string key = "frame" + std::to_string(n);
    const double s = framing.photoScale();
    points[key + "/from"] = fraction(centre);
    points[key + "/to"] = fraction({centre.x + centre.x - middle.x, centre.y + centre.y - middle.y});
    points[key + "/scale"] = {s, 0};
    // The photo's pixel at the window's centre once framed: its middle where it is dragged there.
    rt::Point at{photo ? photo->width() / 2.0 : 0, photo ? photo->height() / 2.0 : 0};
    if (n == kFaceFinger) at = {at.x + (r.x + r.width / 2 - place->x()) / s, at.y + (r.y + r.height / 2 - place->y()) / s};
    points[key + "/at"] = at;
    if (n < 5) show(ScreenName::SET_FINGERS_SCREEN);
  }
  take("framing/done", "btnDone");
  show(ScreenName::SET_MEMBER_SCREEN);
  for (const char* name : {"btnLeft", "btnRight", "btnDone"}) take(std::string("member/") + name, name);
  show(ScreenName::RECORD_VOICE_SCREEN);
  take("voice/record", "btnRecord");
  show(ScreenName::SET_BACKGROUND_SCREEN);
  take("background/right", "btnRight");
  take("background/done", "btnDone");
  show(ScreenName::VIDEO_MENU_SCREEN);
  app.screen().showPopup(PopupName::VIDEO_READY_POPUP);
  take("ready/share", "btnSaveAndShare");
  host.tap("*/btnSaveAndShare");
  take("ready/gallery", "btnGalleryAndroid");
  return points;
}

// The window, the X server it is on, the account server it signs in at and, where PulseAudio is
// installed, the sound server whose "mic" sink is the default microphone.
class Desktop {
 public:
  Desktop(const fs::path& dir, const AccountServerProcess& accounts, Points points)
      : _dir(dir), _points(std::move(points)) {
    fs::create_directories(dir / "home/.config");
    fs::create_directories(dir / "home/Videos");
    std::ofstream(dir / "home/.config/user-dirs.dirs") << "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n";
    _xvfb = std::make_unique<Child>(std::vector<std::string>{"bash", "-c", "exec Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>'" + (dir / "display").string() + "'"},
                                    std::map<std::string, std::string>{}, dir / "xvfb.log");
    if (!waitUntil([&] { return fs::exists(dir / "display") && fs::file_size(dir / "display") > 0; }, 60)) return;
    _display = ":" + trimmed(slurp(dir / "display"));
    ::setenv("DISPLAY", _display.c_str(), 1);  // for xdotool and ffmpeg's grab

    std::map<std::string, std::string> env{{"DISPLAY", _display},
                                           {"HOME", (dir / "home").string()},
                                           {"XDG_CONFIG_HOME", (dir / "home/.config").string()},
                                           {"XDG_DATA_HOME", (dir / "xdg").string()},
                                           {"SDL_RENDER_DRIVER", "software"},
                                           {"SDL_FRAMEBUFFER_ACCELERATION", "0"},
                                           // No PulseAudio: sound goes nowhere and no microphone opens.
                                           {"SDL_AUDIODRIVER", "disk"},
                                           {"SDL_DISKAUDIOFILE", "/dev/null"},
                                           {"SDL_DISKAUDIOFILEIN", (dir / "no-microphone").string()},
                                           // Where the recording is made, watched while it is filmed.
                                           {"TMPDIR", (dir / "app-tmp").string()}};
    fs::create_directories(dir / "app-tmp");
    if (startPulse()) {
      env["SDL_AUDIODRIVER"] = "pulseaudio";
      env["PULSE_SERVER"] = _pulseServer;
    }
    _app = std::make_unique<Child>(std::vector<std::string>{QUILLABY_DESKTOP_BIN, "--data", (dir / "app").string(),
                                                            "--account-server", accounts.url(), "--state-log",
                                                            (dir / "state.log").string()},
                                   env, dir / "app.log");
    waitUntil([&] { return !(_window = firstWindow("^Quillaby - desktop$")).empty() || !_app->running(); }, 300);
  }
  ~Desktop() {
    _app.reset();
    _pulse.reset();
    _xvfb.reset();
    ::unsetenv("DISPLAY");
  }

  // Filming is under way once the recording's file has its first bytes.
  bool filming() const {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(_dir / "app-tmp", ec)) {
      if (e.path().extension() == ".part" && e.file_size(ec) > 0) return true;
    }
    return false;
  }

  bool hasDisplay() const { return !_display.empty(); }
  bool hasWindow() const { return !_window.empty(); }
  bool hasMicrophone() const { return _pulse != nullptr; }
  int quit() { return _app->stop(); }

  // The screen and popups the window shows now, as its state log last said.
  std::string state() const {
    std::ifstream in(_dir / "state.log");
    std::string line, last;
    while (std::getline(in, line)) last = line;
    return last;
  }
  bool waitFor(const std::string& state, double limitS = 60) {
    return waitUntil([&] { return this->state() == state || !_app->running(); }, limitS) && this->state() == state;
  }

  void xdo(const std::string& args) const { std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()); }
  // Window pixels of a point given as fractions of the screen.
  std::string at(const std::string& what) const {
    rt::Point p = _points.at(what);
    auto [w, h] = size();
    return std::to_string(static_cast<int>(p.x * w)) + " " + std::to_string(static_cast<int>(p.y * h));
  }
  void click(const std::string& what) const { xdo("mousemove --window " + _window + " " + at(what) + " click 1"); }
  // A click that takes the window away from what it shows (and from `unmoved`, what the click alone
  // may leave, such as a field no longer taking typing): pressed again, as a person would, while the
  // window still shows that 20 s later (a busy window lets a press pass unseen).
  void press(const std::string& what, const std::string& unmoved = "") const {
    pressWith([&] { click(what); }, unmoved);
  }
  // A key (xdotool's name: Tab, Return, Escape, Left, Right) to the window.
  void key(const std::string& name) const { xdo("windowfocus --sync " + _window + " key " + name); }
  // A key that moves the window on, again while it has not, as a press.
  void pressKey(const std::string& name, const std::string& unmoved = "") const {
    pressWith([&] { key(name); }, unmoved);
  }
  void type(const std::string& text) const {
    xdo("type --delay 30 '" + text + "'");
  }
  // A press, a move over six steps and a release, as a hand drags.
  void drag(const std::string& from, const std::string& to) const {
    rt::Point a = _points.at(from), b = _points.at(to);
    auto [w, h] = size();
    std::string steps = "mousemove --window " + _window + " " + at(from) + " mousedown 1";
    for (int i = 1; i <= 6; ++i) {
      steps += " sleep 0.1 mousemove --window " + _window + " " + std::to_string(static_cast<int>((a.x + (b.x - a.x) * i / 6) * w)) +
               " " + std::to_string(static_cast<int>((a.y + (b.y - a.y) * i / 6) * h));
    }
    xdo(steps + " sleep 0.2 mouseup 1");
  }
  template <class Action>
  void pressWith(Action&& act, const std::string& unmoved) const {
    const std::string from = state();
    auto moved = [&] {
      const std::string now = state();
      return (now != from && now != unmoved) || !_app->running();
    };
    act();
    for (int i = 0; i < 4 && !waitUntil(moved, 20); ++i) act();
  }
  // Ctrl held and the wheel turned towards the user, notch by notch.
  void zoomOut(const std::string& over, int notches) const {
    std::string steps = "windowfocus --sync " + _window + " mousemove --window " + _window + " " + at(over) + " keydown ctrl";
    for (int i = 0; i < notches; ++i) steps += " click 5";
    xdo(steps + " keyup ctrl");
  }
  std::string firstWindow(const std::string& title) const {
    std::string out = trimmed(videokit::run("xdotool search --onlyvisible --name '" + title + "' 2>/dev/null | head -1 || true"));
    return out;
  }
  const std::string& window() const { return _window; }

  // What the X screen shows (the window and any dialog over it), for a person to judge.
  void screenshot(const std::string& name) const {
    fs::path file = fs::path(QUILLABY_BINARY_DIR) / "screenshots/journey" / (name + ".png");
    fs::create_directories(file.parent_path());
    std::system(("ffmpeg -nostdin -loglevel error -y -f x11grab -i '" + _display + "' -frames:v 1 '" + file.string() + "'").c_str());
  }

  // Sings into the microphone: the WAV into the sink whose monitor the app records from.
  void sing(const fs::path& wav) const {
    if (_pulse) std::system(("PULSE_SERVER='" + _pulseServer + "' paplay -d mic '" + wav.string() + "' &").c_str());
  }

 private:
  std::pair<int, int> size() const {
    std::string out = videokit::run("xdotool getwindowgeometry --shell " + _window);
    int w = 0, h = 0;
    std::sscanf(out.c_str() + out.find("WIDTH="), "WIDTH=%d", &w);
    std::sscanf(out.c_str() + out.find("HEIGHT="), "HEIGHT=%d", &h);
    return {w, h};
  }

  bool startPulse() {
    if (!onPath("pulseaudio") || !onPath("paplay")) return false;
    fs::path p = _dir / "pulse";
    fs::create_directories(p / "run");
    _pulseServer = "unix:" + (p / "native").string();
    std::ofstream(p / "default.pa") << "load-module module-native-protocol-unix socket=" << (p / "native").string()
                                    << " auth-anonymous=1\n"
                                       "load-module module-null-sink sink_name=speaker\n"
                                       "load-module module-null-sink sink_name=mic\n"
                                       "set-default-sink speaker\nset-default-source mic.monitor\n";
    // A fresh machine runs the tests as root: a per-user server of the test's own all the same.
    _pulse = std::make_unique<Child>(
        std::vector<std::string>{"pulseaudio", "-n", "-F", (p / "default.pa").string(), "--daemonize=no",
                                 "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes"},
        std::map<std::string, std::string>{{"HOME", p.string()}, {"XDG_RUNTIME_DIR", (p / "run").string()}}, p / "pulse.log");
    bool up = waitUntil([&] { return std::system(("PULSE_SERVER='" + _pulseServer + "' pactl info >/dev/null 2>&1").c_str()) == 0 || !_pulse->running(); }, 20);
    if (!up || !_pulse->running()) _pulse.reset();
    return _pulse != nullptr;
  }

  fs::path _dir;
  Points _points;
  std::unique_ptr<Child> _xvfb, _pulse, _app;
  std::string _display, _pulseServer, _window;
};

// The answer a parent sings for finger n: half a second of its tone each second, so every take of
// 3.7 s, whenever it starts, holds a clear onset.
fs::path answerFixture(const fs::path& dir, double hz) {
  fs::path wav = dir / ("answer-" + std::to_string(static_cast<int>(hz)) + ".wav");
  videokit::run("ffmpeg -nostdin -loglevel error -y -f lavfi -i \"aevalsrc='0.5*sin(2*PI*" + std::to_string(hz) +
                "*t)*lt(mod(t\\,1)\\,0.5)':s=44100:d=9\" -ac 1 -c:a pcm_s16le " + videokit::shellArg(wav));
  return wav;
}

// A photo with finger n's badge, as a PNG so the badge keeps its pure colour.
fs::path badged(const fs::path& dir, int n, const fs::path& photo, const std::string& filters, const Badge& b) {
  fs::path png = dir / ("photo-" + std::to_string(n) + ".png");
  char colour[16];
  std::snprintf(colour, sizeof colour, "0x%06X", familyphotos::kMarks[n - 1] & 0xFFFFFF);
  videokit::run("ffmpeg -nostdin -loglevel error -y -i " + videokit::shellArg(photo) + " -vf \"" + filters +
                "format=rgb24,drawbox=x=" + std::to_string(b.x) + ":y=" + std::to_string(b.y) + ":w=" +
                std::to_string(b.width) + ":h=" + std::to_string(b.height) + ":color=" + colour + "@1:t=fill\" " +
                videokit::shellArg(png));
  return png;
}

const fs::path kFixtures = fs::path(QUILLABY_SOURCE_DIR) / "tests/fixtures";

// The real face enlarged into the upper left of a 1920 x 2560 photo, with its badge as a bar just
// under the chin, where the window framed on the face still shows it: the face takes 70 % of the
// window's height, so the window ends 0.21 face heights below the chin.
std::optional<Badge> faceBadge(const fs::path& dir, const std::string& filters) {
  fs::path bare = dir / "face-bare.png";
  videokit::run("ffmpeg -nostdin -loglevel error -y -i " + videokit::shellArg(kFixtures / "faces/astronaut-head.jpg") +
                " -vf \"" + filters + "format=rgb24\" " + videokit::shellArg(bare));
  auto bytes = rt::files::readFile(bare);
  auto photo = bytes ? rt::Image::decode(*bytes) : nullptr;
  if (!photo) return std::nullopt;
  auto faces = rt::FaceFinder::findIn(*photo);
  if (faces.empty()) return std::nullopt;
  const rt::Rect& f = faces[0];
  const int width = static_cast<int>(f.width * 0.6), height = static_cast<int>(f.height * 0.1);
  return Badge{static_cast<int>(f.x + f.width / 2 - width / 2.0), static_cast<int>(f.y + f.height * 1.04), width, height};
}

// Where a take starts in the video, sought in [fromS, toS): where the envelope of its tone (5 ms
// steps) best matches the video's, by normalised cross-correlation, so a beep the take cut into at
// its start lines up with the whole ones.
std::optional<double> takeStartS(const std::vector<float>& video, const std::vector<float>& take, double hz, double fromS,
                                 double toS) {
  constexpr double kStepS = 0.005;
  auto envelope = [&](const std::vector<float>& s, double from, std::size_t n) {
    std::vector<double> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = std::sqrt(videokit::tonePower(s, hz, from + i * kStepS, from + (i + 1) * kStepS));
    return out;
  };
  const auto n = static_cast<std::size_t>(take.size() / 44100.0 / kStepS);
  const auto lags = static_cast<std::size_t>((toS - fromS) / kStepS);
  if (n < 2 || lags == 0) return std::nullopt;
  std::vector<double> t = envelope(take, 0, n), v = envelope(video, fromS, lags + n);
  double mean = 0, norm = 0;
  for (double x : t) mean += x / n;
  for (double& x : t) {
    x -= mean;
    norm += x * x;
  }
  double best = 0;
  std::optional<double> at;
  for (std::size_t lag = 0; lag < lags; ++lag) {
    double sum = 0, squares = 0, cross = 0;
    for (std::size_t i = 0; i < n; ++i) {
      double x = v[lag + i];
      sum += x, squares += x * x, cross += x * t[i];
    }
    double spread = squares - sum * sum / n;
    if (spread <= 0 || norm <= 0) continue;
    double r = cross / std::sqrt(spread * norm);
    if (r > best) best = r, at = fromS + lag * kStepS;
  }
  return best > 0.6 ? at : std::nullopt;
}

// Where a colour shows in a frame: how many pixels, and their centre.
std::pair<int, rt::Point> spot(const videokit::Frame& f, std::uint32_t argb) {
  int n = 0;
  double sx = 0, sy = 0;
  for (int y = 1; y < f.height - 1; ++y)
    for (int x = 1; x < f.width - 1; ++x)
      if (f.distance(x, y, argb) < 40) ++n, sx += x, sy += y;
  return {n, n ? rt::Point{sx / n, sy / n} : rt::Point{-1, -1}};
}

rt::ImagePtr imageOf(const videokit::Frame& f) {
  std::vector<std::uint32_t> px(static_cast<std::size_t>(f.width) * f.height);
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x) {
      auto [r, g, b] = f.at(x, y);
      px[static_cast<std::size_t>(y) * f.width + x] = 0xFF000000u | static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 | static_cast<std::uint32_t>(b);
    }
  auto image = std::make_shared<rt::Image>(f.width, f.height, false, 0xFF000000u);
  image->setPixels(px);
  return image;
}

}  // namespace

TEST(DesktopJourney, AParentSignsUpBuildsAFamilyInTheWindowFilmsItAndSavesTheVideoToTheGallery) {
  if (!onPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  for (const char* tool : {"xdotool", "zenity"}) ASSERT_TRUE(onPath(tool)) << tool << " is needed (scripts/setup installs it)";
  AccountServerProcess accounts;
  TempFolder dir;
  std::array<fs::path, 5> photos;
  std::array<Badge, 5> badgesIn;
  for (int n = 1; n <= 5; ++n) {
    badgesIn[n - 1] = kPortraitBadge;
    photos[n - 1] = badged(dir.path, n, kFixtures / "family" / kPortraits[n - 1].file, "", kPortraitBadge);
  }
  {
    const std::string faceFilters = "scale=840:960,pad=1920:2560:180:240:color=0x808080,";
    auto badge = faceBadge(dir.path, faceFilters);
    ASSERT_TRUE(badge) << "the face photo shows its face to the finder";
    badgesIn[kFaceFinger - 1] = *badge;
    photos[kFaceFinger - 1] = badged(dir.path, kFaceFinger, kFixtures / "faces/astronaut-head.jpg", faceFilters, *badge);
  }
  const Points points = findButtons(accounts, photos);
  Application::reset();

  Desktop desktop(dir.path, accounts, points);
  ASSERT_TRUE(desktop.hasDisplay()) << "Xvfb gave no display within a minute: " << slurp(dir.path / "xvfb.log");
  ASSERT_TRUE(desktop.hasWindow()) << "no window within 5 minutes: " << slurp(dir.path / "app.log");
  const std::string email = "nan@example.org", password = "jam on toast";
  auto log = [&] { return "state now: " + desktop.state() + "\n" + slurp(dir.path / "app.log") + accounts.log(); };
  ASSERT_TRUE(desktop.waitFor("StartScreen")) << log();
  desktop.screenshot("01-start");
  desktop.press("start/new");
  ASSERT_TRUE(desktop.waitFor("NewAccountScreen")) << log();
  desktop.click("new/txtEmail");
  ASSERT_TRUE(desktop.waitFor("NewAccountScreen editing txtEmail")) << log();
  desktop.type(email);
  desktop.key("Tab");
  ASSERT_TRUE(desktop.waitFor("NewAccountScreen editing txtPassword")) << "Tab moves to the password: " << log();
  desktop.type(password);
  desktop.screenshot("02-new-account");
  desktop.pressKey("Return", "NewAccountScreen");
  ASSERT_TRUE(desktop.waitFor("MenuScreen")) << log();
  desktop.press("menu/create");
  ASSERT_TRUE(desktop.waitFor("VideoMenuScreen")) << log();
  desktop.press("video/btnPhotos");
  ASSERT_TRUE(desktop.waitFor("SetFingersScreen")) << log();
  desktop.screenshot("03-hand-empty");
  desktop.pressKey("Escape");
  ASSERT_TRUE(desktop.waitFor("VideoMenuScreen")) << "Escape goes back: " << log();
  desktop.press("video/btnPhotos");
  ASSERT_TRUE(desktop.waitFor("SetFingersScreen")) << log();

  for (int n = 1; n <= 5; ++n) {
    SCOPED_TRACE("finger " + std::to_string(n));
    const std::string frame = "frame" + std::to_string(n);
    desktop.press("hand/finger" + std::to_string(n));
    ASSERT_TRUE(desktop.waitFor("SetFingersScreen ChoosePhotoPopup")) << log();
    if (n == 1) desktop.screenshot("04-choose-photo");
    desktop.press("choose/gallery");
    ASSERT_TRUE(desktop.waitFor("SetFingersScreen LoadingPopup")) << log();
    std::string chooser;
    ASSERT_TRUE(waitUntil([&] { return !(chooser = desktop.firstWindow("Choose a photo")).empty(); }, 60)) << log();
    if (n == kDroppedFinger) {
      desktop.screenshot("05-chooser-open-for-a-drop");
      ASSERT_EQ(std::system((std::string("'" QUILLABY_DROP_BIN "' ") + desktop.window() + " '" + photos[n - 1].string() + "'").c_str()), 0)
          << log();
    } else {
      ASSERT_TRUE(chooseruser::pick("Choose a photo", photos[n - 1].string())) << log();
    }
    ASSERT_TRUE(desktop.waitFor("SetImageScreen")) << log();
    ASSERT_TRUE(waitUntil([&] { return faceAnswers(lines(slurp(dir.path / "app.log"))) == n; }, 60)) << log();
    EXPECT_TRUE(waitUntil([&] { return desktop.firstWindow("Choose a photo").empty(); }, 30)) << "the chooser closes with the pick";
    if (n == 1) desktop.screenshot("06-framing-as-picked");
    if (n != kFaceFinger) {
      desktop.zoomOut(frame + "/from", kZoomOutNotches);
      desktop.drag(frame + "/from", frame + "/to");
    }
    if (n == 1) desktop.screenshot("07-framed");
    desktop.press("framing/done");
    ASSERT_TRUE(desktop.waitFor("SetMemberScreen")) << log();
    const familyphotos::Member& m = familyphotos::kMembers[n - 1];
    // Every other finger by the keyboard: the arrow keys step the member, Enter is Done.
    const bool keys = n % 2 == 0;
    for (int i = 0; i < m.presses; ++i) {
      if (keys) {
        desktop.key(m.arrow == std::string("btnLeft") ? "Left" : "Right");
      } else {
        desktop.click(std::string("member/") + m.arrow);
      }
    }
    if (n == 1) desktop.screenshot("08-member");
    if (keys) {
      desktop.pressKey("Return");
    } else {
      desktop.press("member/btnDone");
    }
    ASSERT_TRUE(desktop.waitFor("RecordVoiceScreen")) << log();
    desktop.click("voice/record");
    desktop.sing(answerFixture(dir.path, kPortraits[n - 1].answerHz));
    if (n == 1) desktop.screenshot("09-recording");
    ASSERT_TRUE(desktop.waitFor("SetFingersScreen")) << log();
  }
  desktop.click("hand/right");
  desktop.screenshot("10-hand-full");
  desktop.press("hand/done");
  ASSERT_TRUE(desktop.waitFor("VideoMenuScreen")) << log();
  desktop.press("video/btnBackgrounds");
  ASSERT_TRUE(desktop.waitFor("SetBackgroundScreen")) << log();
  desktop.click("background/right");
  desktop.screenshot("11-background");
  desktop.press("background/done");
  ASSERT_TRUE(desktop.waitFor("VideoMenuScreen")) << log();
  {
    // The whole song filmed on a machine with no core to spare.
    CpuLoad load(dir.path / "load.log");
    std::printf("filming beside %zu spinning processes\n", load.size());
    desktop.press("video/btnCreate");
    ASSERT_TRUE(desktop.waitFor("FinalScreen")) << log();
    ASSERT_TRUE(waitUntil([&] { return desktop.filming(); }, 120)) << "the filming never started: " << log();
    desktop.screenshot("12-filming");
    ASSERT_TRUE(desktop.waitFor("VideoMenuScreen VideoReadyPopup", 600)) << log();
  }
  desktop.screenshot("13-video-ready");
  desktop.click("ready/share");
  desktop.click("ready/gallery");
  ASSERT_TRUE(desktop.waitFor("VideoMenuScreen VideoReadyPopup VideoSavedPopup")) << log();
  desktop.screenshot("14-saved");
  fs::copy_file(dir.path / "app.log", fs::path(QUILLABY_BINARY_DIR) / "screenshots/journey/app.log", fs::copy_options::overwrite_existing);
  const bool sung = desktop.hasMicrophone();
  EXPECT_EQ(desktop.quit(), 0) << log();

  SCOPED_TRACE(sung ? "answers sung into the microphone" : "no microphone");
  std::vector<fs::path> saved;
  for (const auto& e : fs::directory_iterator(dir.path / "home/Videos")) saved.push_back(e.path());
  ASSERT_EQ(saved.size(), 1u) << "one new video in the videos folder";
  const fs::path video = saved[0];
  EXPECT_EQ(video.extension(), ".mp4");
  EXPECT_EQ(slurp(video), slurp(dir.path / "app/videos/video.mp4")) << "the gallery has the video as it was made";
  fs::copy_file(video, fs::path(QUILLABY_BINARY_DIR) / "screenshots/journey/journey.mp4", fs::copy_options::overwrite_existing);

  // The family as the window left it: each photo framed as dragged and zoomed, each member, each take.
  std::array<std::vector<float>, 5> takes;
  {
    hosts::HeadlessOptions options;
    options.dataDir = dir.path / "app";
    hosts::HeadlessHost host(options);
    FamilyDraft& model = Application::instance().draft();
    ASSERT_EQ(Application::instance().repository().sessions().size(), 1u);
    EXPECT_EQ(model.curHandNum(), 2);
    EXPECT_EQ(model.curBackgroundNum(), 2);
    for (int n = 1; n <= 5; ++n) {
      SCOPED_TRACE("finger " + std::to_string(n));
      EXPECT_EQ(model.family().finger(n).member, familyphotos::kMembers[n - 1].type);
      auto photo = model.family().finger(n).photo;
      ASSERT_TRUE(photo);
      // The badge sits off the window's middle by its distance from the photo's pixel framed there,
      // at the scale the photo was framed at.
      const std::string key = "frame" + std::to_string(n);
      const double s = points.at(key + "/scale").x;
      const rt::Point at = points.at(key + "/at");
      const Badge& badge = badgesIn[n - 1];
      int count = 0;
      double sx = 0, sy = 0;
      for (int y = 0; y < photo->height(); ++y)
        for (int x = 0; x < photo->width(); ++x)
          if (photo->getPixel32(x, y) == familyphotos::kMarks[n - 1]) ++count, sx += x, sy += y;
      ASSERT_GT(count, 0) << "the badge is in the framed photo";
      EXPECT_NEAR(std::sqrt(count), std::sqrt(badge.width * badge.height) * s, 4) << "the badge's size, at the zoom";
      EXPECT_NEAR(sx / count, photo->width() / 2.0 + (badge.centreX() - at.x) * s, 6) << "framed where it was meant";
      EXPECT_NEAR(sy / count, photo->height() / 2.0 + (badge.centreY() - at.y) * s, 6);
      if (n == kFaceFinger) {
        auto faces = rt::FaceFinder::findIn(*photo);
        ASSERT_FALSE(faces.empty()) << "the framed photo shows the face";
        const rt::Rect& f = faces[0];
        EXPECT_NEAR(f.x + f.width / 2, photo->width() / 2.0, photo->width() * 0.1) << "the face in the middle, with no drag";
        EXPECT_NEAR(f.y + f.height / 2, photo->height() / 2.0, photo->height() * 0.1);
        EXPECT_GE(f.height, photo->height() * 0.55) << "the face fills the window";
        EXPECT_LE(f.height, photo->height() * 0.85);
      }
      auto voice = model.family().finger(n).voice;
      if (!sung) {
        EXPECT_FALSE(voice) << "without a microphone the finger keeps the voice it had: none";
        continue;
      }
      ASSERT_TRUE(voice);
      auto sound = rt::Sound::fromVoiceBytes(*voice);
      ASSERT_TRUE(sound);
      EXPECT_NEAR(sound->samples().size() / 44100.0, 3.7, 0.2) << "a whole take";
      takes[n - 1].assign(sound->samples().begin(), sound->samples().end());
    }
  }

  auto info = videokit::probe(video);
  EXPECT_EQ(info["0.codec_name"], "h264");
  EXPECT_EQ(info["1.codec_name"], "aac");
  // Filmed on the song's clock: as long as the song, however busy the machine was.
  const double seconds = std::stod(info["format.duration"]);
  EXPECT_NEAR(seconds, 86.85, 0.1);
  // No hole in the sound, and no picture shown twice: the scene moves all through the song. The
  // first picture may also stand for the moment before it, when the song began between two frames.
  auto sound = videokit::monoSound(video);
  const auto holes = videokit::silentWindowsS(sound, 0.5, seconds - 0.5);
  EXPECT_TRUE(holes.empty()) << holes.size() << " silent 10 ms windows, the first at " << (holes.empty() ? 0 : holes[0]) << " s";
  auto repeats = videokit::repeatedFrames(video);
  std::erase(repeats, 1);
  EXPECT_TRUE(repeats.empty()) << repeats.size() << " frames repeat the one before, the first frame " << (repeats.empty() ? 0 : repeats[0]);

  // At rest, every badge shows, in finger order across the hand.
  auto rest = videokit::frames(video, {0}, 1280, 720);
  ASSERT_EQ(rest.size(), 1u);
  std::array<rt::Point, 5> badges{};
  for (int k = 0; k < 5; ++k) {
    auto [pixels, centre] = spot(rest[0], familyphotos::kMarks[k]);
    EXPECT_GT(pixels, 40) << "finger " << k + 1 << "'s photo shows its badge";
    badges[k] = centre;
    if (k > 0) {
      EXPECT_GT(centre.x, badges[k - 1].x) << "finger " << k + 1 << " right of finger " << k;
    }
  }
  if (!sung) return;

  // Each answer, both times through the song, in order: the zoom on its finger starts with its own
  // sound, within a frame, busy as the machine was.
  std::vector<double> answersS;
  double after = 1;
  for (int i = 0; i < 10; ++i) {
    const int k = i % 5;
    SCOPED_TRACE("answer " + std::to_string(i + 1) + ", finger " + std::to_string(k + 1));
    auto start = takeStartS(sound, takes[k], kPortraits[k].answerHz, after, after + 20);
    ASSERT_TRUE(start) << "the take sounds in the video";
    answersS.push_back(*start);
    after = answersS.back() + 3;
  }
  constexpr double kFrameS = 0.05;
  for (int i = 0; i < 10; ++i) {
    const int k = i % 5;
    SCOPED_TRACE("answer " + std::to_string(i + 1) + ", finger " + std::to_string(k + 1));
    const double answerS = answersS[i];
    // The zoom in lasts a second and holds until 3.5 s after its answer; the next answer ends the search.
    const double untilS = std::min(answerS + 3.4, i + 1 < 10 ? answersS[i + 1] : answerS + 3.4);
    const int first = static_cast<int>(answerS / kFrameS) - 2;
    const int neighbour = k == 4 ? 3 : k + 1;
    auto zoom = videokit::zoomStartMs(video, 1280, 720, first, static_cast<int>(untilS / kFrameS) - first, familyphotos::kMarks[k],
                                      familyphotos::kMarks[neighbour],
                                      std::hypot(badges[k].x - badges[neighbour].x, badges[k].y - badges[neighbour].y));
    ASSERT_TRUE(zoom) << "the zoom on the finger is seen before the next answer";
    std::printf("answer %d: sound at %.3f s, zoom from %.3f s (%+.0f ms)\n", i + 1, answerS, *zoom / 1000,
                *zoom - answerS * 1000);
    // One frame's leeway: the start is read off whole frames.
    EXPECT_NEAR(*zoom / 1000, answerS, kFrameS) << "the zoom starts with its answer";
    if (k == kFaceFinger - 1 && i == 0) {
      // Zoomed in on the finger, half a second after the zoom ends: the face shows, above its badge.
      auto held = videokit::frames(video, {static_cast<int>((*zoom / 1000 + 1.5) / kFrameS)}, 1280, 720);
      ASSERT_EQ(held.size(), 1u);
      auto [pixels, badge] = spot(held[0], familyphotos::kMarks[k]);
      ASSERT_GT(pixels, 40) << "the zoomed finger shows its badge";
      auto faces = rt::FaceFinder::findIn(*imageOf(held[0]));
      ASSERT_FALSE(faces.empty()) << "the face is found in the video, on its finger";
      const rt::Rect& f = faces[0];
      EXPECT_NEAR(f.x + f.width / 2, badge.x, f.width / 2) << "the face above its own badge";
      EXPECT_LT(f.y + f.height / 2, badge.y);
      EXPECT_GT(f.y + f.height, badge.y - f.height) << "just above it";
    }
  }
}
