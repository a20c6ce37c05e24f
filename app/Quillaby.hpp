#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/display/Node.hpp"
#include "runtime/display/Stage.hpp"
#include "runtime/media/AppServices.hpp"
#include "app/base/AppConfig.hpp"

// What a host may ask the app about what the user sees (the headless host's checks and waits).
struct AppView {
  // The class name of the shown screen ("StartScreen"); empty while none is shown.
  std::function<std::string()> currentScreen;
  // The class names of the open popups, bottom first (the last one is on top).
  std::function<std::vector<std::string>()> popups;
  // Every screen and popup class the app has, so a host can refuse a name that none of them has.
  std::function<std::vector<std::string>()> screenClasses;
  std::function<std::vector<std::string>()> popupClasses;
};

// The entry object: the app's root display container. Hosts make it with create(), which puts it
// on the stage and starts the app with the host's services and the settings given (the account
// server, the probe); the services must outlive the run.
class Quillaby : public rt::Container {
 public:
  static std::shared_ptr<Quillaby> create(rt::Stage& stage, rt::AppServices& services, AppConfig config = {});
  // Ends the run: drops the app's managers and takes the container off the stage.
  static void shutdown();
  // The running app's view; nothing is shown while none runs.
  static AppView view();
};
