#pragma once
#include <functional>
#include <string>
#include <vector>

// What a step script may ask the app about what the user sees. The app's screen manager fills
// these in when it is made; the headless host only reads them. Header-only, so the app needs no
// link to a host.
namespace headless {

struct AppStateQuery {
  // The class name of the shown screen ("StartScreen"); empty while none is shown.
  std::function<std::string()> currentScreen;
  // The class names of the open popups, bottom first (the last one is on top).
  std::function<std::vector<std::string>()> popups;
};

inline AppStateQuery& appStateQuery() {
  static AppStateQuery query;
  return query;
}

}  // namespace headless
