#pragma once
#include <memory>
#include <string>

#include "runtime/core/Events.hpp"

namespace rt {

// Reads the device's system properties (Android's build properties; emulated devices take them
// from their profile). Parsing finishes later, on the loop, with a "complete" event; until then
// the properties are empty.
class DeviceProperties : public EventDispatcher, public std::enable_shared_from_this<DeviceProperties> {
 public:
  static std::shared_ptr<DeviceProperties> create();
  void setDebug(bool on) { _debug = on; }
  void parse();
  // The product model ("SM-G930V"); empty until parsed.
  const std::string& productModel() const { return _productModel; }

 private:
  DeviceProperties() = default;
  bool _debug = true;
  std::string _productModel;
};

}  // namespace rt
