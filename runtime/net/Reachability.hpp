#pragma once
#include <limits>
#include <memory>
#include <string>

#include "runtime/core/Events.hpp"
#include "runtime/core/Loop.hpp"
#include "runtime/net/Http.hpp"

namespace rt {

class NetworkChangeNotifier;

// Whether a web address answers. A probe (HEAD with a short time-out) counts the address as available
// when any HTTP status comes back. Probes run on start(), on network-change notices, on check(), and
// at a steady pace if one is set, slowing down while the address does not answer. At most one probe
// is under way, and probes start at least minSpacingMs apart: checks asked meanwhile are merged into
// one, so a burst of notices costs one request. STATUS is dispatched on the loop whenever the answer
// changes, the first answer included; its code is "available" or "unavailable".
class Reachability : public EventDispatcher {
 public:
  static constexpr const char* STATUS = "status";

  struct Options {
    double probeTimeoutMs = 3000;
    // The wait after an answer of "available" before the next probe; 0: only on start, network
    // changes and check().
    double pollIntervalMs = 0;
    // After an answer of "unavailable": retryMs, doubled after each one in a row up to maxRetryMs.
    // 0: pollIntervalMs.
    double retryMs = 0;
    double maxRetryMs = 0;
    double minSpacingMs = 0;
    std::string caFile;
  };

  explicit Reachability(std::string url);
  Reachability(std::string url, Options options);
  ~Reachability() override;

  void start();
  void stop();
  // Probes now, or once the probe under way has answered and the spacing allows.
  void check();

  bool running() const { return _running; }
  // A probe is under way.
  bool probing() const { return _probe.pending(); }
  bool hasAnswer() const { return _hasAnswer; }
  bool isAvailable() const { return _available; }
  const std::string& url() const { return _url; }

 private:
  void probe();
  void probeAt(double dueMs);
  void onProbe(const http::Result& result);
  double waitAfterAnswer() const;

  std::string _url;
  Options _options;
  bool _running = false;
  bool _hasAnswer = false;
  bool _available = false;
  bool _checkAsked = false;  // a check came while a probe was under way
  int _failuresInRow = 0;
  double _lastStartMs = -std::numeric_limits<double>::infinity();
  double _nextDueMs = 0;
  http::Request _probe;
  std::shared_ptr<NetworkChangeNotifier> _notifier;
  Listeners _listeners;
  Timer _next;
};

}  // namespace rt
