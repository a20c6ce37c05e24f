#pragma once
#include <functional>
#include <string>
#include <vector>

namespace rt {

// What a host may ask the app about what the user sees (the headless host's checks). The app
// fills these in when its screen manager is made.
struct AppStateQuery {
  // The class name of the shown screen ("StartScreen"); empty while none is shown.
  std::function<std::string()> currentScreen;
  // The class names of the open popups, bottom first (the last one is on top).
  std::function<std::vector<std::string>()> popups;
  // Every screen and popup class the app has, so a host can refuse a name that none of them has.
  std::function<std::vector<std::string>()> screenClasses;
  std::function<std::vector<std::string>()> popupClasses;
};

inline AppStateQuery& appStateQuery() {
  static AppStateQuery query;
  return query;
}

}  // namespace rt
