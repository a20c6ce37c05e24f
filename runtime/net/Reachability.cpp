/*
 * Network changes, the poll timer and direct calls all end in check(), whose HEAD result reaches
 * onProbe(), which reports only a changed answer. start() connects these sources and probes at
 * once; stop() undoes that, and check() does nothing while stopped.
 */
#include "runtime/net/Reachability.hpp"

#include "runtime/net/NetworkChange.hpp"

namespace rt {

Reachability::Reachability(std::string url) : Reachability(std::move(url), Options{}) {}

Reachability::Reachability(std::string url, Options options) : _url(std::move(url)), _options(std::move(options)) {}

Reachability::~Reachability() { stop(); }

void Reachability::start() {
  if (_running) return;
  _running = true;
  _notifier = NetworkChangeNotifier::shared();
  // The listener and the probe belong to this object and die with it, so `this` stays valid in them.
  _listeners.add(*_notifier, NetworkChangeNotifier::NETWORK_CHANGE, [this](Event&) { check(); });
  if (_options.pollIntervalMs > 0) _poll.start(_options.pollIntervalMs, true, [this] { check(); });
  check();
}

void Reachability::stop() {
  // The last answer is kept, so after a restart STATUS comes only if the new result differs from
  // it.
  _running = false;
  _probe.cancel();
  _poll.stop();
  _listeners.clear();
  _notifier.reset();
}

void Reachability::check() {
  if (!_running) return;
  http::Options probe;
  probe.connectTimeoutMs = _options.probeTimeoutMs;
  probe.timeoutMs = _options.probeTimeoutMs;
  probe.caFile = _options.caFile;
  _probe = http::head(_url, probe, [this](const http::Result& r) { onProbe(r); });
}

void Reachability::onProbe(const http::Result& result) {
  // A 404 reply still counts as available; a time-out does not.
  bool available = result.complete() && result.status > 0;
  if (_hasAnswer && available == _available) return;
  // Stored before the dispatch, so listeners that read isAvailable() see the new answer.
  _hasAnswer = true;
  _available = available;
  Event e(STATUS);
  e.code = available ? "available" : "unavailable";
  dispatch(e);
}

}  // namespace rt
