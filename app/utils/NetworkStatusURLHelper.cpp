/*
 * Holds one connection flag that the current probe's status event updates. check() replaces the
 * probe and its listeners together, and the last known value stands until the new probe answers.
 */
#include "utils/NetworkStatusURLHelper.hpp"

#include "runtime/core/Log.hpp"

NetworkStatusURLHelper::NetworkStatusURLHelper(std::string probeUrl)
    : _probeUrl(std::move(probeUrl)), _notifier(rt::NetworkChangeNotifier::shared()) {
  check();
  _listeners.add(*_notifier, rt::NetworkChangeNotifier::NETWORK_CHANGE, [this](rt::Event&) { check(); });
}

void NetworkStatusURLHelper::check() {
  _monitorListeners.clear();
  _monitor = std::make_unique<rt::Reachability>(_probeUrl);
  rt::Reachability* probe = _monitor.get();
  _monitorListeners.add(*probe, rt::Reachability::STATUS, [this, probe](rt::Event&) {
    // The captured pointer is compared before it is used, so an event from a replaced probe
    // changes nothing.
    if (probe != _monitor.get()) return;
    _isConnected = probe->isAvailable();
    rt::log("onStatusChange:", _isConnected ? "true" : "false");
  });
  _monitor->start();
}
