/*
 * Reads the device's properties and turns real-time filming off for two exact model codes.
 */
#include "app/utils/AndroidDeviceHelper.hpp"

void AndroidDeviceHelper::checkDevice() {
  _reader = rt::DeviceProperties::create();
  auto listener = std::make_shared<rt::ListenerId>(0);
  // Held weakly, because the reader owns this listener and a strong pointer would keep both alive
  // forever.
  std::weak_ptr<rt::DeviceProperties> weak = _reader;
  *listener = _reader->on("complete", [weak, listener](rt::Event&) {
    if (auto r = weak.lock()) r->off(*listener);
  });
  _reader->setDebug(false);
  _reader->parse();
}

bool AndroidDeviceHelper::isVideoRealtimeEnabled() const {
  // Before checkDevice has run, real time is allowed.
  if (!_reader) return true;
  const std::string& model = _reader->productModel();
  return model != SAMSUNG_7 && model != SAMSUNG_7_VERIZON;
}
