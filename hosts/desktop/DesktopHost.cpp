#include "hosts/desktop/DesktopHost.hpp"

#include <cairo.h>

#include <cmath>
#include <set>
#include <stdexcept>

#include "app/Quillaby.hpp"
#include "hosts/common/StageServices.hpp"
#include "hosts/common/TestScene.hpp"
#include "runtime/core/AppLife.hpp"
#include "runtime/core/Files.hpp"
#include "runtime/core/Image.hpp"
#include "runtime/core/Log.hpp"
#include "runtime/media/AudioOutput.hpp"
#include "runtime/photo/DesktopSources.hpp"

namespace hosts {
namespace {

constexpr double kScreenShare = 0.9;      // of the monitor's usable area
constexpr double kZoomPerNotch = 1.1;     // the wheel, plain or with Ctrl
constexpr double kPanPerNotch = 40;       // Shift+wheel, window pixels
constexpr Uint8 kBezel = 0x20;            // around the screen when the window is not its shape
constexpr double kLongestSleepMs = 1000;  // with nothing due at all

const char* keyName(const SDL_Keysym& key) {
  if (key.sym == SDLK_a && (key.mod & KMOD_CTRL)) return "SelectAll";
  switch (key.sym) {
    case SDLK_BACKSPACE: return "Backspace";
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return "Enter";
    case SDLK_LEFT: return "Left";
    case SDLK_RIGHT: return "Right";
    case SDLK_TAB: return key.mod & KMOD_SHIFT ? "BackTab" : "Tab";
    case SDLK_ESCAPE: return "Escape";
    case SDLK_UP: return "Up";
    case SDLK_DOWN: return "Down";
    case SDLK_PLUS:
    case SDLK_EQUALS:  // + without Shift on many layouts
    case SDLK_KP_PLUS: return "Plus";
    case SDLK_MINUS:
    case SDLK_KP_MINUS: return "Minus";
    case SDLK_DELETE: return "Delete";
    case SDLK_HOME: return "Home";
    case SDLK_END: return "End";
    default: return nullptr;
  }
}

}  // namespace

Viewport Viewport::fit(int windowW, int windowH, int pictureW, int pictureH) {
  Viewport v;
  if (windowW <= 0 || windowH <= 0 || pictureW <= 0 || pictureH <= 0) return v;
  double s = std::min(double(windowW) / pictureW, double(windowH) / pictureH);
  double w = pictureW * s, h = pictureH * s;
  if (windowW - w < 2) w = windowW;
  if (windowH - h < 2) h = windowH;
  v.scaleX = w / pictureW;
  v.scaleY = h / pictureH;
  v.x = (windowW - w) / 2;
  v.y = (windowH - h) / 2;
  return v;
}

DesktopHost::DesktopHost(DesktopOptions options) : _options(std::move(options)) {
  rt::setDevice(_options.profile);
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
    throw std::runtime_error(std::string("cannot open the display: ") + SDL_GetError());
  // With no display to reach, SDL falls back to a driver that shows nothing: a window no one sees.
  const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  if (driver != "x11" && driver != "wayland" && driver != "kmsdrm" && !SDL_getenv("SDL_VIDEODRIVER")) {
    SDL_Quit();
    throw std::runtime_error("cannot open the display: no X11 or Wayland display answers (is DISPLAY set?); SDL found only \"" +
                             driver + "\"");
  }
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
  // Cairo draws every pixel on the CPU; the window only scales one picture. SDL's software renderer on
  // the window's own framebuffer does that without a GL stack, which alone would cost ~65 MB resident.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");

  _loop = std::make_unique<rt::Loop>(rt::Loop::ClockKind::Real);
  _wakeEvent = SDL_RegisterEvents(1);
  if (_wakeEvent == Uint32(-1)) _wakeEvent = SDL_USEREVENT;
  _loop->setWakeHandler([type = _wakeEvent] {
    SDL_Event wake{};
    wake.type = type;
    SDL_PushEvent(&wake);
  });
  _stage = std::make_unique<rt::Stage>(_options.profile.screenWidth, _options.profile.screenHeight);
  _stage->setSafeAreaInsets(_options.profile.safeAreaInsets);

  std::string title = "Quillaby - " + _options.profile.name;
  _window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 360, 640,
                             SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN);
  if (!_window) throw std::runtime_error(std::string("cannot open a window: ") + SDL_GetError());
  _renderer = SDL_CreateRenderer(_window, -1, SDL_RENDERER_SOFTWARE);
  if (!_renderer) throw std::runtime_error(std::string("cannot draw into the window: ") + SDL_GetError());
  fitWindow(_stage->fullScreenWidth(), _stage->fullScreenHeight());
  SDL_ShowWindow(_window);
  // SDL starts with text input on; it follows the stage's focus instead, so no IME opens over nothing.
  SDL_StopTextInput();

  StageServices::Backends backends;
  backends.useSoundOutput = rt::audio::useSdlOutput;
  backends.photos = std::make_shared<rt::photo::DesktopSources>(*_stage, rt::photo::DesktopSources::Setup{{}, _options.camera});
  backends.microphone = rt::mic::captureDevice();
  StageServices::emulatePhone(_options.profile, std::make_shared<rt::EmulatedDevice>(_options.emulator), backends);
  _services.emplace(*_stage, std::move(backends));
  if (!_options.stateLog.empty()) {
    _stateLog = std::make_unique<std::ofstream>(_options.stateLog, std::ios::app);
    if (!*_stateLog) throw std::runtime_error("cannot write " + _options.stateLog.string());
  }
  _loop->setFrameHandler([this] { frame(); });
  if (_options.testScene) {
    _root = addTestScene(*_stage);
  } else {
    _root = Quillaby::create(*_stage, _services->app(), _options.app);
  }
}

DesktopHost::~DesktopHost() {
  if (!_options.testScene) Quillaby::shutdown();
  _root.reset();
  _services.reset();
  _loop->setFrameHandler(nullptr);
  _stage.reset();
  _loop.reset();
  if (_texture) SDL_DestroyTexture(_texture);
  if (_renderer) SDL_DestroyRenderer(_renderer);
  if (_window) SDL_DestroyWindow(_window);
  SDL_Quit();
}

int DesktopHost::run() {
  while (!_quit && !_loop->quitRequested()) {
    // Asleep until the window has an event, service work is posted (the wake event) or a timer or
    // frame is due: an idle screen wakes only for its frames.
    SDL_Event e;
    if (SDL_WaitEventTimeout(&e, int(std::ceil(std::min(_loop->msUntilDue(), kLongestSleepMs))))) {
      handle(e);
      while (SDL_PollEvent(&e)) handle(e);
    }
    _loop->runOnce(0);
  }
  return _status;
}

void DesktopHost::fitWindow(int pictureW, int pictureH) {
  SDL_Rect usable{0, 0, 1280, 800};
  int display = std::max(0, SDL_GetWindowDisplayIndex(_window));
  SDL_GetDisplayUsableBounds(display, &usable);
  double s = std::min({1.0, kScreenShare * usable.w / pictureW, kScreenShare * usable.h / pictureH});
  SDL_SetWindowSize(_window, std::max(1, int(std::lround(pictureW * s))), std::max(1, int(std::lround(pictureH * s))));
  _windowLandscape = pictureW > pictureH;
  SDL_SetWindowPosition(_window, SDL_WINDOWPOS_CENTERED_DISPLAY(display), SDL_WINDOWPOS_CENTERED_DISPLAY(display));
}

void DesktopHost::frame() {
  _stage->tick();
  int sw = _stage->fullScreenWidth(), sh = _stage->fullScreenHeight();
  // Against the window's shape, not the last picture's: the stage may have turned before the first
  // picture (a click that comes as the window opens).
  if ((sw > sh) != _windowLandscape) {
    fitWindow(sw, sh);
    _windowNeedsPicture = true;
  }
  // An idle screen is neither drawn nor uploaded again: that is what keeps the app cheap while nothing moves.
  // While the loop makes up for a busy moment on exact time, only the frame that catches up is shown.
  const bool behind = _loop->lagMs() > 1000.0 / _loop->frameRate();
  if (!behind && (_stage->changedSinceRender() || _windowNeedsPicture || screenshotDue())) {
    present();
    _windowNeedsPicture = false;
  }

  followFocus();
  if (_stateLog) logStateChange();
  if (_stage->keepAwake() == bool(SDL_IsScreenSaverEnabled())) {
    if (_stage->keepAwake()) SDL_DisableScreenSaver();
    else SDL_EnableScreenSaver();
  }
}

// Text input follows the stage's focus, so no IME opens over nothing.
void DesktopHost::followFocus() {
  bool wantText = _stage->focus() != nullptr;
  if (wantText) {
    // Keeps the IME's candidate window next to the field.
    rt::Rect r = _stage->focus()->focusNode().getBounds(_stage.get());
    Viewport v = windowViewport();
    SDL_Rect at{int(v.x + r.x * v.scaleX), int(v.y + r.y * v.scaleY), int(r.width * v.scaleX),
                int(r.height * v.scaleY)};
    SDL_SetTextInputRect(&at);
  }
  if (wantText != _textInput) {
    _textInput = wantText;
    if (wantText) SDL_StartTextInput();
    else SDL_StopTextInput();
  }
}

void DesktopHost::logStateChange() {
  const AppView q = Quillaby::view();
  std::string state = _options.testScene ? "TestScene" : q.currentScreen ? q.currentScreen() : "";
  if (q.popups)
    for (const auto& popup : q.popups()) state += " " + popup;
  // Once text input is on: what is typed from now on reaches the field.
  if (_textInput) state += " editing " + _stage->focus()->focusNode().name;
  if (!_services->app().life.isActive()) state += " inactive";
  if (state == _lastState) return;
  _lastState = state;
  // Flushed at once: the reader waits on it while the app runs.
  *_stateLog << state << std::endl;
}

// The stage drawn at the size it takes in the window, not at the device's: a 1440 x 2560 screen
// shown in a window a third of that would otherwise hold a full-size picture, a full-size texture and
// artwork rasterised for the full size, and draw several times the pixels on every change.
void DesktopHost::present() {
  int sw = _stage->fullScreenWidth(), sh = _stage->fullScreenHeight();
  int ow = 0, oh = 0;
  SDL_GetRendererOutputSize(_renderer, &ow, &oh);
  Viewport v = Viewport::fit(ow, oh, sw, sh);
  int pw = std::max(1, int(std::lround(sw * v.scaleX))), ph = std::max(1, int(std::lround(sh * v.scaleY)));
  if (!_picture || pw != _picture->width() || ph != _picture->height()) {
    if (_texture) SDL_DestroyTexture(_texture);
    _picture.reset();
    _picture = std::make_unique<rt::Image>(pw, ph, false);
    _texture = SDL_CreateTexture(_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, pw, ph);
    if (!_texture) throw std::runtime_error(std::string("cannot make the screen's texture: ") + SDL_GetError());
    SDL_SetTextureBlendMode(_texture, SDL_BLENDMODE_NONE);
  }
  _stage->render(*_picture);
  // Cairo's ARGB32 is SDL's ARGB8888 in native byte order; the stage picture is opaque.
  cairo_surface_flush(_picture->surface());
  SDL_UpdateTexture(_texture, nullptr, cairo_image_surface_get_data(_picture->surface()),
                    cairo_image_surface_get_stride(_picture->surface()));

  SDL_Rect dest{int(std::lround(v.x)), int(std::lround(v.y)), pw, ph};
  SDL_SetRenderDrawColor(_renderer, kBezel, kBezel, kBezel, 0xFF);
  SDL_RenderClear(_renderer);
  SDL_RenderCopy(_renderer, _texture, nullptr, &dest);

  if (_firstFrameAt < 0) _firstFrameAt = _loop->now();
  if (screenshotDue()) {
    _status = writeScreenshot() ? 0 : 1;
    _quit = true;
  }
  SDL_RenderPresent(_renderer);
}

// Once: the loop may run another frame before it sees the quit.
bool DesktopHost::screenshotDue() const {
  if (_options.screenshot.empty() || _quit || _firstFrameAt < 0) return false;
  return _options.screenshotAtQuit ? _quitAsked : _loop->now() - _firstFrameAt >= _options.screenshotAfterMs;
}

// The window's own pixels, as shown, read back before they are presented.
bool DesktopHost::writeScreenshot() {
  int ow = 0, oh = 0;
  SDL_GetRendererOutputSize(_renderer, &ow, &oh);
  rt::Image shot(ow, oh, false);
  cairo_surface_flush(shot.surface());
  if (SDL_RenderReadPixels(_renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, cairo_image_surface_get_data(shot.surface()),
                           cairo_image_surface_get_stride(shot.surface())) != 0) {
    rt::log("Cannot read the window's pixels:", SDL_GetError());
    return false;
  }
  cairo_surface_mark_dirty(shot.surface());
  shot.markDirty();
  std::string error;
  if (!rt::files::writeFileAtomic(_options.screenshot, shot.encodePng(), &error)) {
    rt::log("Cannot write the screenshot:", error);
    return false;
  }
  return true;
}

// The stage's place in the window, in window coordinates (events come in those).
Viewport DesktopHost::windowViewport() const {
  int w = 0, h = 0;
  SDL_GetWindowSize(_window, &w, &h);
  return Viewport::fit(w, h, _stage->fullScreenWidth(), _stage->fullScreenHeight());
}

rt::Point DesktopHost::stagePoint(double windowX, double windowY) const {
  return windowViewport().toStage(windowX, windowY);
}

int DesktopHost::pointerFor(SDL_FingerID finger) {
  auto it = _fingers.find(finger);
  if (it != _fingers.end()) return it->second;
  // Pointer 0 is the mouse; touches take the lowest free number from 1.
  std::set<int> used;
  for (const auto& entry : _fingers) used.insert(entry.second);
  int id = 1;
  while (used.count(id)) ++id;
  _fingers[finger] = id;
  return id;
}

void DesktopHost::handle(const SDL_Event& e) {
  switch (e.type) {
    case SDL_QUIT:
      // SIGTERM comes as this too. The picture at quit is taken on the next frame, which then quits.
      if (_options.screenshotAtQuit && !_options.screenshot.empty() && _firstFrameAt >= 0) {
        _quitAsked = true;
      } else {
        _quit = true;
      }
      break;
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_FOCUS_LOST:
          _modifiers = 0;  // their releases go elsewhere
          break;
        case SDL_WINDOWEVENT_MINIMIZED:
        case SDL_WINDOWEVENT_HIDDEN:
          _services->app().life.setActive(false);
          break;
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_SHOWN:
          _services->app().life.setActive(true);
          _windowNeedsPicture = true;
          break;
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          _windowNeedsPicture = true;
          break;
        default:
          break;
      }
      break;
    case SDL_APP_WILLENTERBACKGROUND:
      _services->app().life.setActive(false);
      break;
    case SDL_APP_DIDENTERFOREGROUND:
      _services->app().life.setActive(true);
      break;
    case SDL_DROPFILE:
      // A picture dropped on the window is the pick, while one is pending.
      if (e.drop.file) rt::photo::backend().fileDropped(e.drop.file);
      SDL_free(e.drop.file);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      if (e.button.which == SDL_TOUCH_MOUSEID || e.button.button != SDL_BUTTON_LEFT) break;
      rt::Point p = stagePoint(e.button.x, e.button.y);
      if (e.type == SDL_MOUSEBUTTONDOWN) _stage->pointerDown(0, p.x, p.y);
      else _stage->pointerUp(0, p.x, p.y);
      // At once rather than at the next frame: keys typed right after the click would be lost.
      followFocus();
      break;
    }
    case SDL_MOUSEMOTION: {
      if (e.motion.which == SDL_TOUCH_MOUSEID) break;
      rt::Point p = stagePoint(e.motion.x, e.motion.y);
      _stage->pointerMove(0, p.x, p.y);
      break;
    }
    case SDL_MOUSEWHEEL: {
      if (e.wheel.which == SDL_TOUCH_MOUSEID) break;
      double sign = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1;
      double dx = e.wheel.preciseX * sign, dy = e.wheel.preciseY * sign;
      // The keys held and the pointer as they were at this notch, not as they are now: a batch of
      // events may already hold the Ctrl key's release, or the pointer's next move.
      const Uint16 mods = _modifiers;
      rt::Point p = stagePoint(e.wheel.mouseX, e.wheel.mouseY);
      if ((mods & KMOD_SHIFT) && !(mods & KMOD_CTRL)) {
        Viewport v = windowViewport();
        _stage->gesturePan(p.x, p.y, dx * kPanPerNotch / v.scaleX, dy * kPanPerNotch / v.scaleY);
      } else if (dy != 0) {
        double f = std::pow(kZoomPerNotch, dy);
        _stage->gestureZoom(p.x, p.y, f, f);
      }
      break;
    }
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP: {
      int w = 0, h = 0;
      SDL_GetWindowSize(_window, &w, &h);
      rt::Point p = stagePoint(e.tfinger.x * w, e.tfinger.y * h);
      int id = pointerFor(e.tfinger.fingerId);
      if (e.type == SDL_FINGERDOWN) {
        _stage->pointerDown(id, p.x, p.y);
      } else if (e.type == SDL_FINGERMOTION) {
        _stage->pointerMove(id, p.x, p.y);
      } else {
        _stage->pointerUp(id, p.x, p.y);
        _fingers.erase(e.tfinger.fingerId);
        followFocus();
      }
      break;
    }
    case SDL_TEXTINPUT:
      _stage->textInput(e.text.text);
      break;
    case SDL_KEYDOWN:
      _modifiers = e.key.keysym.mod;
      if (const char* name = keyName(e.key.keysym)) {
        _stage->keyDown(name);
        followFocus();  // Tab may have moved into a field
      }
      break;
    case SDL_KEYUP:
      _modifiers = e.key.keysym.mod;
      break;
    default:
      break;
  }
}

}  // namespace hosts
