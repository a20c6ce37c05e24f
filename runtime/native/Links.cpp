/*
 * Decides whether a link could be opened from its scheme alone, asking the device profile's app
 * list or GIO. The lookup relies on the parser to reject malformed links and to lower-case the
 * scheme.
 */
#include "runtime/native/Links.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>

#include "runtime/core/Device.hpp"

namespace rt::links {

std::optional<std::string> scheme(const std::string& url) {
  std::size_t colon = url.find(':');
  // Refusing an empty scheme also makes s[0] below valid.
  if (colon == 0 || colon == std::string::npos) return std::nullopt;
  std::string s = url.substr(0, colon);
  // Takes unsigned char because the cctype functions are undefined for negative values.
  auto isSchemeChar = [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; };
  if (!std::isalpha(static_cast<unsigned char>(s[0])) || !std::all_of(s.begin(), s.end(), isSchemeChar))
    return std::nullopt;
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool canOpenURL(const std::string& url) {
  std::optional<std::string> s = scheme(url);
  if (!s) return false;
  const DeviceProfile& d = device();
  if (d.platform != "DESKTOP") {
    // An exact match, so profile entries must be lower-case.
    return std::find(d.installedApps.begin(), d.installedApps.end(), *s) != d.installedApps.end();
  }
  GAppInfo* handler = g_app_info_get_default_for_uri_scheme(s->c_str());
  if (!handler) return false;
  g_object_unref(handler);
  return true;
}

}  // namespace rt::links
