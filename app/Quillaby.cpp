#include "Quillaby.hpp"

#include "Application.hpp"

namespace {
std::weak_ptr<Quillaby> running;
}

std::shared_ptr<Quillaby> Quillaby::create(rt::Stage& stage) {
  auto app = std::make_shared<Quillaby>();
  stage.addChild(app);
  running = app;
  Application::instance().init(app);
  return app;
}

void Quillaby::shutdown() {
  Application::reset();
  if (auto app = running.lock()) {
    if (app->parent()) app->parent()->removeChild(app.get());
  }
}
