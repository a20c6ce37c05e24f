#pragma once
#include <memory>
#include <optional>
#include <string>

namespace rt {
struct EmulatedDevice;
}

namespace rt::links {

// The scheme of a link ("fb" of "fb://page/1"), lower-cased; none when the text does not start with a
// well-formed scheme and a colon.
std::optional<std::string> scheme(const std::string& url);

// Whether some installed app handles the link's scheme; the link is not opened. The back-end in use
// answers: by default the desktop's handler for the scheme (GIO).
bool canOpenURL(const std::string& url);

// Which link schemes the device's installed apps handle.
class Backend {
 public:
  virtual ~Backend() = default;
  // `scheme` is lower-cased and well-formed.
  virtual bool handles(const std::string& scheme) = 0;
};

// An emulated phone's apps: its installed-apps list, read at each check.
class EmulatedApps : public Backend {
 public:
  explicit EmulatedApps(std::shared_ptr<const EmulatedDevice> device) : _device(std::move(device)) {}
  bool handles(const std::string& scheme) override;

 private:
  std::shared_ptr<const EmulatedDevice> _device;
};

// Null goes back to the desktop's handlers.
void setBackend(std::shared_ptr<Backend> backend);

}  // namespace rt::links
