#pragma once
#include <string>

#include "app/AppSettings.hpp"

// The app's settings: the app descriptor's unless the host that makes the app says otherwise
// (Quillaby::create, the one way in); the app reads them from Application::config().
struct AppConfig {
  std::string version = AppSettings::VERSION;
  // The folder that holds the three account scripts, ending in "/".
  std::string accountServerUrl = AppSettings::ACCOUNT_SERVER_URL;
  std::string probeUrl = AppSettings::PROBE_URL;
};
