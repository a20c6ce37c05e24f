#pragma once
#include <optional>
#include <string>

namespace rt::links {

// The scheme of a link ("fb" of "fb://page/1"), lower-cased; none when the text does not start with a
// well-formed scheme and a colon.
std::optional<std::string> scheme(const std::string& url);

// Whether some installed app handles the link's scheme; the link is not opened. On the desktop the
// desktop's default handler for the scheme (GIO); on an emulated device the profile's installed apps.
bool canOpenURL(const std::string& url);

}  // namespace rt::links
