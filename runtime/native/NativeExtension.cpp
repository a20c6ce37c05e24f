/*
 * Links the app's extension contexts to native sides held in one registry by id. A new context
 * shares ownership of the side it finds, so unregistering the id later does not cut it off. Calls
 * run directly on the side, while its reports are posted to the loop and checked against a weak
 * flag there.
 */
#include "runtime/native/NativeExtension.hpp"

#include <map>

#include "runtime/core/Loop.hpp"

namespace rt {
namespace {
// A function-local static is built on first use, so sides can be registered even during static
// initialisation.
std::map<std::string, std::shared_ptr<NativeSide>>& sides() {
  static std::map<std::string, std::shared_ptr<NativeSide>> registry;
  return registry;
}
}  // namespace

namespace native {
void registerSide(const std::string& extensionId, std::shared_ptr<NativeSide> side) {
  // Replaces an earlier side with the same id; existing contexts keep the old one.
  sides()[extensionId] = std::move(side);
}
void unregisterSide(const std::string& extensionId) { sides().erase(extensionId); }
bool hasSide(const std::string& extensionId) { return sides().contains(extensionId); }
}  // namespace native

std::shared_ptr<ExtensionContext> ExtensionContext::createExtensionContext(const std::string& extensionId,
                                                                           const std::string&) {
  auto it = sides().find(extensionId);
  if (it == sides().end() || !it->second)
    throw ExtensionUnavailable("The extension " + extensionId + " is not available on this device.");
  return std::make_shared<ExtensionContext>(extensionId, it->second);
}

ExtensionContext::ExtensionContext(std::string extensionId, std::shared_ptr<NativeSide> side)
    : _extensionId(std::move(extensionId)), _side(std::move(side)) {}

void ExtensionContext::call(const std::string& function, const std::vector<NativeArg>& args) {
  if (!_side) return;
  std::weak_ptr<bool> alive = _alive;
  // The context may be gone by the time a report arrives: the weak flag says so.
  NativeSide::StatusSink status = [this, alive](const std::string& code, const std::string& level) {
    // The flag is tested when the posted task runs, so a dispose between report and delivery still
    // drops the event.
    post([this, alive, code, level] {
      if (alive.expired()) return;
      Event e("status");
      e.code = code;
      e.level = level;
      dispatch(e);
    });
  };
  // Held for the call: the side may dispose of the context from inside it.
  std::shared_ptr<NativeSide> side = _side;
  side->call(function, args, status);
}

void ExtensionContext::dispose() {
  _side.reset();
  // This is the only strong reference, so resetting it expires the flag in every pending report.
  _alive.reset();
}

}  // namespace rt
