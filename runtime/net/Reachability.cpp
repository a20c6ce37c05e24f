/*
 * Keeps one chain of HEAD probes going. Checks and answers both go through probeAt(), which either
 * starts probe() at once or leaves it to the single timer _next; onProbe() then records the
 * answer, plans the next probe and reports a change.
 */
#include "runtime/net/Reachability.hpp"

#include <algorithm>
#include <cmath>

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
  check();
}

// The last answer and the last start time are kept, so after a restart the spacing still holds and
// an unchanged answer is not reported again.
void Reachability::stop() {
  _running = false;
  _checkAsked = false;
  _probe.cancel();
  _next.stop();
  _listeners.clear();
  _notifier.reset();
}

void Reachability::check() {
  if (!_running) return;
  if (_probe.pending()) {
    _checkAsked = true;
    return;
  }
  probeAt(loop().now());
}

// The next probe at dueMs or when the spacing allows, whichever is later; an earlier one already
// planned stands.
void Reachability::probeAt(double dueMs) {
  // With a start at 1000 and a spacing of 500, a check at 1200 is due at 1500. Before the first
  // probe the last start is minus infinity, so nothing waits.
  dueMs = std::max(dueMs, _lastStartMs + _options.minSpacingMs);
  if (_next.running() && _nextDueMs <= dueMs) return;
  const double now = loop().now();
  if (dueMs <= now) {
    probe();
    return;
  }
  _nextDueMs = dueMs;
  _next.start(dueMs - now, false, [this] { probe(); });
}

void Reachability::probe() {
  _next.stop();
  _checkAsked = false;
  _lastStartMs = loop().now();
  http::Options probe;
  probe.connectTimeoutMs = _options.probeTimeoutMs;
  probe.timeoutMs = _options.probeTimeoutMs;
  probe.caFile = _options.caFile;
  _probe = http::head(_url, probe, [this](const http::Result& r) { onProbe(r); });
}

double Reachability::waitAfterAnswer() const {
  if (_available || _options.retryMs <= 0) return _options.pollIntervalMs;
  // With retryMs 1000 the waits are 1000, 2000, 4000; a maxRetryMs of 3000 cuts the third to 3000.
  // The exponent stops at 30.
  double wait = _options.retryMs * std::pow(2.0, std::min(_failuresInRow - 1, 30));
  return _options.maxRetryMs > 0 ? std::min(wait, _options.maxRetryMs) : wait;
}

void Reachability::onProbe(const http::Result& result) {
  bool available = result.complete() && result.status > 0;
  _failuresInRow = available ? 0 : _failuresInRow + 1;
  bool changed = !_hasAnswer || available != _available;
  _hasAnswer = true;
  _available = available;
  if (_checkAsked) {
    probeAt(loop().now());
  } else if (double wait = waitAfterAnswer(); wait > 0) {
    probeAt(loop().now() + wait);
  }
  if (!changed) return;
  // Dispatched last, with the next probe already planned, so a listener that calls stop() ends
  // that plan too.
  Event e(STATUS);
  e.code = available ? "available" : "unavailable";
  dispatch(e);
}

}  // namespace rt
