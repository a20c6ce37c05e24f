#pragma once
#include <string>

// The app's settings: built in from the app descriptor; a host may point them elsewhere before
// start-up (tests against a server on an ephemeral port).
struct AppConfig {
  static std::string version;
  static std::string accountServerUrl;  // the folder that holds the three account scripts, ending in "/"
  static std::string probeUrl;
};
