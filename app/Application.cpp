#include "app/Application.hpp"

#include "app/data/ScreenName.hpp"
#include "app/manager/AppSizeManager.hpp"
#include "app/manager/Account.hpp"
#include "app/manager/FamilyDraft.hpp"
#include "app/manager/ScreenManager.hpp"
#include "app/manager/ServerManager.hpp"
#include "app/manager/SessionRepository.hpp"
#include "app/manager/StageManager.hpp"
#include "app/utils/AndroidDeviceHelper.hpp"
#include "app/utils/ImagePickHelper.hpp"
#include "app/manager/KeyboardHelper.hpp"
#include "app/utils/NetworkStatusURLHelper.hpp"
#include "app/utils/PlatformCheckHelper.hpp"
#include "app/song/VideoConvertionHelper.hpp"
#include "app/utils/VideoEnablingHelper.hpp"

namespace {
std::unique_ptr<Application>& holder() {
  static std::unique_ptr<Application> app;
  return app;
}
}  // namespace

Application& Application::instance() {
  if (!holder()) holder().reset(new Application());
  return *holder();
}

void Application::reset() {
  // While the app is still the instance: a dispose that reaches a manager finds this one, not a new,
  // empty app made by instance().
  if (holder()) holder()->closeScreens();
  holder().reset();
}

Application* Application::running() { return holder() && holder()->_screenManager ? holder().get() : nullptr; }

Application::~Application() { closeScreens(); }

void Application::closeScreens() {
  // A photo still on its way is dropped unheard: its answer would reach the screens.
  _imagePick.reset();
  // Screens and popups go first: their dispose may still reach the other managers.
  _startTimer.stop();
  _lifeListeners.clear();
  _keyboard.reset();
  _screenManager.reset();
}

void Application::init(rt::ContainerPtr container, rt::AppServices& services, AppConfig config) {
  _container = std::move(container);
  _services = &services;
  _config = std::move(config);
  _platform = std::make_unique<PlatformCheckHelper>(*_container);
  _androidDevice = std::make_unique<AndroidDeviceHelper>();
  if (_platform->isAndroid()) _androidDevice->checkDevice();
  _imagePick = std::make_unique<ImagePickHelper>(*_platform);
  _stageManager = std::make_unique<StageManager>(_container);
  _sizeManager = std::make_unique<AppSizeManager>(_container);
  _repository = std::make_unique<SessionRepository>();
  _account = std::make_unique<Account>(*_repository);
  _draft = std::make_unique<FamilyDraft>(*_repository);
  _screenManager = std::make_unique<ScreenManager>(_container);
  _keyboard = std::make_unique<KeyboardHelper>(_container, *_screenManager);
  _networkHelper = std::make_unique<NetworkStatusURLHelper>(_config.probeUrl);
  _serverManager = std::make_unique<ServerManager>(_config.accountServerUrl);
  _videoHelper = std::make_unique<VideoConvertionHelper>(_container, services, *_stageManager, [this] {
    return VideoEnablingHelper::isVideoRealtimeEnabled(*_platform, *_androidDevice);
  });
  _account->load();
  _draft->loadFamily();
  // A phone may end an app in the background without warning: what it holds is written first.
  _lifeListeners.add(*_stageManager, "deactivate", [this](rt::Event&) { _repository->flush(); });
  showInitScreen();
}

void Application::showInitScreen() {
  _screenManager->showScreen(ScreenName::INTRO_SCREEN);
  _startTimer.start(1500, false, [this] { showStartScreen(); });
}

void Application::showStartScreen() { _screenManager->showScreen(ScreenName::START_SCREEN); }
