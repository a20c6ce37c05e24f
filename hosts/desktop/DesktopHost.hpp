#pragma once
#include <SDL.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "hosts/common/StageServices.hpp"
#include "runtime/core/Device.hpp"
#include "runtime/core/EmulatedDevice.hpp"
#include "runtime/core/Image.hpp"
#include "runtime/core/Loop.hpp"
#include "runtime/display/Stage.hpp"
#include "runtime/photo/Webcam.hpp"
#include "app/base/AppConfig.hpp"

namespace hosts {

struct DesktopOptions {
  rt::DeviceProfile profile;
  // What the profile's phone answers where the desktop has no say (its installed apps).
  rt::EmulatedDevice emulator;
  bool testScene = false;          // the hosts' test scene instead of the app
  std::filesystem::path screenshot;  // write the window's picture there, then quit
  double screenshotAfterMs = 0;      // counted from the first frame on screen
  bool screenshotAtQuit = false;     // instead: when the window is closed or the app asked to end
  rt::photo::CameraInput camera;     // the webcam (default: the first V4L2 capture device)
  AppConfig app;                     // the app's settings (the account server and its probe)
  // Where to append a line each time what the window shows changes (what a script driving it waits
  // for): the screen's class, the popups' classes bottom first, and "editing <field>" while a text
  // field takes typing, and "inactive" while the app is in the background.
  std::filesystem::path stateLog;
};

// Where the stage's picture sits in a window: centred, as large as fits, proportions kept (a
// window that misses the shape by under two pixels is filled, rather than showing a hairline).
struct Viewport {
  double x = 0, y = 0, scaleX = 1, scaleY = 1;
  static Viewport fit(int windowW, int windowH, int pictureW, int pictureH);
  rt::Point toStage(double windowX, double windowY) const { return {(windowX - x) / scaleX, (windowY - y) / scaleY}; }
};

// The app in an SDL2 window showing the device's screen: real clock, frames at the stage's rate.
class DesktopHost {
 public:
  explicit DesktopHost(DesktopOptions options);
  ~DesktopHost();
  DesktopHost(const DesktopHost&) = delete;
  DesktopHost& operator=(const DesktopHost&) = delete;

  // Runs until the window closes (or the screenshot is written); returns the exit status.
  int run();

 private:
  void handle(const SDL_Event& e);
  void frame();
  void present();
  Viewport windowViewport() const;
  void fitWindow(int pictureW, int pictureH);
  bool writeScreenshot();
  bool screenshotDue() const;
  void followFocus();
  void logStateChange();
  rt::Point stagePoint(double windowX, double windowY) const;
  int pointerFor(SDL_FingerID finger);

  DesktopOptions _options;
  SDL_Window* _window = nullptr;
  SDL_Renderer* _renderer = nullptr;
  SDL_Texture* _texture = nullptr;
  std::unique_ptr<rt::Image> _picture;  // the stage at its size in the window; the texture's twin
  bool _windowLandscape = false;  // the shape the window was last fitted to
  std::unique_ptr<rt::Loop> _loop;
  Uint32 _wakeEvent = 0;  // pushed when a service posts work to the loop
  std::unique_ptr<rt::Stage> _stage;
  std::optional<StageServices> _services;
  std::shared_ptr<rt::Node> _root;
  std::map<SDL_FingerID, int> _fingers;
  bool _textInput = false;
  Uint16 _modifiers = KMOD_NONE;  // the keys held, as the events so far have them
  bool _windowNeedsPicture = true;
  bool _quit = false;
  bool _quitAsked = false;  // the screenshot at quit is still to be taken
  int _status = 0;
  double _firstFrameAt = -1;
  std::unique_ptr<std::ofstream> _stateLog;
  std::string _lastState;
};

}  // namespace hosts
