/*
 * Answers whether some app handles a link: scheme() cuts and lower-cases the part before the
 * colon, and canOpenURL() passes it to the one back-end the process shares.
 */
#include "runtime/native/Links.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>

#include "runtime/core/EmulatedDevice.hpp"

namespace rt::links {
namespace {

class DesktopHandlers : public Backend {
 public:
  bool handles(const std::string& scheme) override {
    GAppInfo* handler = g_app_info_get_default_for_uri_scheme(scheme.c_str());
    if (!handler) return false;
    // The lookup hands over a reference, which must be dropped or each check would leak one.
    g_object_unref(handler);
    return true;
  }
};

std::shared_ptr<Backend>& current() {
  static std::shared_ptr<Backend> b;
  return b;
}

}  // namespace

std::optional<std::string> scheme(const std::string& url) {
  std::size_t colon = url.find(':');
  // Past this test s holds at least one character, so s[0] below exists; ":x" and "page" both stop
  // here.
  if (colon == 0 || colon == std::string::npos) return std::nullopt;
  std::string s = url.substr(0, colon);
  auto isSchemeChar = [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; };
  if (!std::isalpha(static_cast<unsigned char>(s[0])) || !std::all_of(s.begin(), s.end(), isSchemeChar))
    return std::nullopt;
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool canOpenURL(const std::string& url) {
  std::optional<std::string> s = scheme(url);
  if (!s) return false;
  // Also reached after setBackend(nullptr), which is how null brings the desktop's handlers back.
  if (!current()) current() = std::make_shared<DesktopHandlers>();
  return current()->handles(*s);
}

bool EmulatedApps::handles(const std::string& scheme) {
  const auto& apps = _device->installedApps;
  return std::find(apps.begin(), apps.end(), scheme) != apps.end();
}

void setBackend(std::shared_ptr<Backend> backend) { current() = std::move(backend); }

}  // namespace rt::links
