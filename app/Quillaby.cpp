#include "Quillaby.hpp"

namespace {
std::weak_ptr<Quillaby> running;
}

std::shared_ptr<Quillaby> Quillaby::create(rt::Stage& stage) {
  auto app = std::make_shared<Quillaby>();
  stage.addChild(app);
  running = app;
  return app;
}

void Quillaby::shutdown() {
  if (auto app = running.lock()) {
    if (app->parent()) app->parent()->removeChild(app.get());
  }
}
