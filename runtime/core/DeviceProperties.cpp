/*
 * Takes the model from the current profile when parse() is called and delivers it from the loop,
 * so a "complete" listener added right after that call still hears it.
 */
#include "runtime/core/DeviceProperties.hpp"

#include "runtime/core/Device.hpp"
#include "runtime/core/Log.hpp"
#include "runtime/core/Loop.hpp"

namespace rt {

std::shared_ptr<DeviceProperties> DeviceProperties::create() {
  return std::shared_ptr<DeviceProperties>(new DeviceProperties());
}

void DeviceProperties::parse() {
  // Held weakly, so the waiting task neither keeps an abandoned object alive nor touches a
  // destroyed one.
  std::weak_ptr<DeviceProperties> self = weak_from_this();
  std::string model = device().model;
  post([self, model] {
    auto me = self.lock();
    if (!me) return;
    me->_productModel = model;
    if (me->_debug) log("DeviceProperties: ro.product.model =", model);
    me->dispatch("complete");
  });
}

}  // namespace rt
