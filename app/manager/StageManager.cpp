#include "app/manager/StageManager.hpp"

#include "runtime/core/Log.hpp"
#include "runtime/display/Stage.hpp"

StageManager::StageManager(rt::ContainerPtr container) : _container(std::move(container)) {
  rt::Stage* stage = _container->stage();
  if (!stage) return;
  stage->setColor(BACKGROUND_COLOR);
  stage->setKeepAwake(true);
  _stageListeners.add(*stage, "activate", [this](rt::Event&) {
    rt::log("Stage activated!");
    _isActivated = true;
    dispatch("activate");
  });
  _stageListeners.add(*stage, "deactivate", [this](rt::Event&) {
    rt::log("Stage deactivated!");
    _isActivated = false;
    dispatch("deactivate");
  });
}
