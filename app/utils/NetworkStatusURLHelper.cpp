/*
 * Sets up a reachability monitor with the class's pacing and copies its availability into one flag
 * at each status event.
 */
#include "app/utils/NetworkStatusURLHelper.hpp"

#include "runtime/core/Log.hpp"

NetworkStatusURLHelper::NetworkStatusURLHelper(std::string probeUrl) {
  rt::Reachability::Options options;
  options.pollIntervalMs = POLL_MS;
  options.retryMs = RETRY_MS;
  options.maxRetryMs = MAX_RETRY_MS;
  options.minSpacingMs = MIN_SPACING_MS;
  _monitor = std::make_unique<rt::Reachability>(std::move(probeUrl), options);
  _listeners.add(*_monitor, rt::Reachability::STATUS, [this](rt::Event&) {
    _isConnected = _monitor->isAvailable();
    rt::log("onStatusChange:", _isConnected ? "true" : "false");
  });
  // Started last, so that the listener is in place before the first status can come.
  _monitor->start();
}
