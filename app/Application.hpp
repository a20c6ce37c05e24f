#pragma once
#include <memory>

#include "runtime/core/Events.hpp"
#include "runtime/core/Loop.hpp"
#include "runtime/display/Node.hpp"
#include "runtime/media/AppServices.hpp"
#include "app/base/AppConfig.hpp"

class StageManager;
class AppSizeManager;
class SessionRepository;
class Account;
class FamilyDraft;
class ScreenManager;
class INetworkStatusHelper;
class ServerManager;
class VideoConvertionHelper;
class KeyboardHelper;
class PlatformCheckHelper;
class AndroidDeviceHelper;
class ImagePickHelper;

// The one object that holds every manager for the whole run.
class Application {
 public:
  static Application& instance();
  // Ends the run: drops the managers (the store is written as the repository closes).
  static void reset();
  // The app between init and reset, else null: for a host asking from outside, which must not make one.
  static Application* running();

  // The services are the host's, and outlive the run.
  void init(rt::ContainerPtr container, rt::AppServices& services, AppConfig config);

  const rt::ContainerPtr& container() const { return _container; }
  const AppConfig& config() const { return _config; }
  rt::AppServices& services() const { return *_services; }
  StageManager& stageManager() const { return *_stageManager; }
  AppSizeManager& sizeManager() const { return *_sizeManager; }
  // The saved families, the user's sign-in and the family being edited.
  SessionRepository& repository() const { return *_repository; }
  Account& account() const { return *_account; }
  FamilyDraft& draft() const { return *_draft; }
  ScreenManager& screen() const { return *_screenManager; }
  INetworkStatusHelper& network() const { return *_networkHelper; }
  ServerManager& server() const { return *_serverManager; }
  VideoConvertionHelper& videoHelper() const { return *_videoHelper; }
  KeyboardHelper& keyboard() const { return *_keyboard; }
  const PlatformCheckHelper& platform() const { return *_platform; }
  ImagePickHelper& imagePick() const { return *_imagePick; }

  ~Application();

 private:
  Application() = default;
  void closeScreens();
  void showInitScreen();
  void showStartScreen();

  rt::ContainerPtr _container;
  rt::AppServices* _services = nullptr;
  AppConfig _config;
  std::unique_ptr<StageManager> _stageManager;
  std::unique_ptr<AppSizeManager> _sizeManager;
  std::unique_ptr<SessionRepository> _repository;
  std::unique_ptr<Account> _account;
  std::unique_ptr<FamilyDraft> _draft;
  std::unique_ptr<ScreenManager> _screenManager;
  std::unique_ptr<INetworkStatusHelper> _networkHelper;
  std::unique_ptr<ServerManager> _serverManager;
  std::unique_ptr<VideoConvertionHelper> _videoHelper;
  std::unique_ptr<KeyboardHelper> _keyboard;
  std::unique_ptr<PlatformCheckHelper> _platform;
  std::unique_ptr<AndroidDeviceHelper> _androidDevice;
  std::unique_ptr<ImagePickHelper> _imagePick;
  rt::Timer _startTimer;
  rt::Listeners _lifeListeners;
};
