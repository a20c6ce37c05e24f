#pragma once
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "runtime/core/Events.hpp"

namespace rt {

// An argument of a native function: a text or a list of texts.
using NativeArg = std::variant<std::string, std::vector<std::string>>;

// The part of an extension that runs outside the app (on a phone: the platform's own code). A port or
// a host registers one per extension id.
class NativeSide {
 public:
  // Reports a status event to the context that made the call: a code and a level.
  using StatusSink = std::function<void(const std::string& code, const std::string& level)>;

  virtual ~NativeSide() = default;
  virtual void call(const std::string& function, const std::vector<NativeArg>& args, const StatusSink& status) = 0;
};

// The registry of native sides, by extension id. Empty on the desktop.
namespace native {
void registerSide(const std::string& extensionId, std::shared_ptr<NativeSide> side);
void unregisterSide(const std::string& extensionId);
bool hasSide(const std::string& extensionId);
}  // namespace native

// The runtime refuses a context: no native side answers to the id.
class ExtensionUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The app's end of an extension. Calls go to the native side; its reports come back as "status"
// events (code, level) on the loop, never inside the call.
class ExtensionContext : public EventDispatcher {
 public:
  // Throws ExtensionUnavailable, with the runtime's description, when the id has no native side.
  static std::shared_ptr<ExtensionContext> createExtensionContext(const std::string& extensionId,
                                                                  const std::string& contextType = "");
  explicit ExtensionContext(std::string extensionId, std::shared_ptr<NativeSide> side);

  const std::string& extensionId() const { return _extensionId; }
  // Nothing happens once the context is disposed.
  void call(const std::string& function, const std::vector<NativeArg>& args);
  // Lets go of the native side; later reports are dropped.
  void dispose();

 private:
  std::string _extensionId;
  std::shared_ptr<NativeSide> _side;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace rt
