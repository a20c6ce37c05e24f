#pragma once
#include <memory>
#include <string>

#include "runtime/core/Events.hpp"
#include "runtime/core/Loop.hpp"
#include "runtime/net/Http.hpp"

namespace rt {

class NetworkChangeNotifier;

// Whether a web address answers. A probe (HEAD with a short time-out) counts the address as available
// when any HTTP status comes back. The probe runs on start(), on every network-change notice, on
// check(), and every pollIntervalMs if that is set. STATUS is dispatched on the loop whenever the
// answer changes, the first answer included; its code is "available" or "unavailable".
class Reachability : public EventDispatcher {
 public:
  static constexpr const char* STATUS = "status";

  struct Options {
    double probeTimeoutMs = 3000;
    double pollIntervalMs = 0;  // 0: only on start, network changes and check()
    std::string caFile;
  };

  explicit Reachability(std::string url);
  Reachability(std::string url, Options options);
  ~Reachability() override;

  void start();
  void stop();
  // Probes now; a probe still under way is dropped and the new one's answer counts.
  void check();

  bool running() const { return _running; }
  bool hasAnswer() const { return _hasAnswer; }
  bool isAvailable() const { return _available; }
  const std::string& url() const { return _url; }

 private:
  void onProbe(const http::Result& result);

  std::string _url;
  Options _options;
  bool _running = false;
  bool _hasAnswer = false;
  bool _available = false;
  http::Request _probe;
  std::shared_ptr<NetworkChangeNotifier> _notifier;
  Listeners _listeners;
  Timer _poll;
};

}  // namespace rt
