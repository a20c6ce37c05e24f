/*
 * Puts the app's root container on the stage, starts the managers in it, tears both down again and
 * tells a host what is shown. The functions in a view look the running app up at each call, so a
 * view may be kept past the end of a run and then reports nothing shown.
 */
#include "app/Quillaby.hpp"

#include "app/Application.hpp"
#include "app/manager/ScreenManager.hpp"

namespace {

// Weak, so this reference does not keep the container alive.
std::weak_ptr<Quillaby> running;

const ScreenManager* screens() {
  Application* app = Application::running();
  return app ? &app->screen() : nullptr;
}

// Screens and popups are told apart by the ending of their class names, as every class is named.
std::vector<std::string> registeredNamesEndingIn(const std::string& ending) {
  std::vector<std::string> names;
  for (ScreenClassRef c : ScreenClass::registered())
    if (c->name.ends_with(ending)) names.push_back(c->name);
  return names;
}

}  // namespace

std::shared_ptr<Quillaby> Quillaby::create(rt::Stage& stage, rt::AppServices& services, AppConfig config) {
  auto app = std::make_shared<Quillaby>();
  stage.addChild(app);
  running = app;
  Application::instance().init(app, services, std::move(config));
  return app;
}

void Quillaby::shutdown() {
  // The managers go while the container is still on the stage, which a closing screen can reach
  // through Screen::stage().
  Application::reset();
  if (auto app = running.lock()) {
    if (app->parent()) app->parent()->removeChild(app.get());
  }
}

AppView Quillaby::view() {
  AppView v;
  v.currentScreen = [] {
    const ScreenManager* s = screens();
    return s && s->curScreen() ? s->curScreen()->screenClass()->name : std::string();
  };
  v.popups = [] {
    std::vector<std::string> names;
    if (const ScreenManager* s = screens()) {
      for (const auto& p : s->popups()) names.push_back(p->screenClass()->name);
    }
    return names;
  };
  v.screenClasses = [] { return registeredNamesEndingIn("Screen"); };
  v.popupClasses = [] { return registeredNamesEndingIn("Popup"); };
  return v;
}
