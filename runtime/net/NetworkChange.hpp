#pragma once
#include <functional>
#include <memory>
#include <thread>

#include "runtime/core/Events.hpp"

namespace rt {

class Loop;

// Watches the kernel's routing socket for address changes (an interface got or lost an IPv4/IPv6
// address) on a thread of its own. onChange runs on that thread, once per burst of messages.
// Where no routing socket can be opened it stays idle (active() is false).
class NetlinkWatcher {
 public:
  explicit NetlinkWatcher(std::function<void()> onChange);
  ~NetlinkWatcher();
  NetlinkWatcher(const NetlinkWatcher&) = delete;
  NetlinkWatcher& operator=(const NetlinkWatcher&) = delete;

  bool active() const { return _socket >= 0; }

 private:
  void run();

  std::function<void()> _onChange;
  int _socket = -1;
  int _wake = -1;
  std::thread _thread;
};

// The network-change notice: dispatches NETWORK_CHANGE on the loop whenever the device's network
// configuration changed. Share one per loop through shared(); hosts and tests may call notify().
class NetworkChangeNotifier : public EventDispatcher {
 public:
  static constexpr const char* NETWORK_CHANGE = "networkChange";

  // The notifier of the current loop, made on first use; it lives while someone holds it.
  static std::shared_ptr<NetworkChangeNotifier> shared();

  ~NetworkChangeNotifier() override;

  // Thread-safe: queues one notice on the loop. Notices queued before the loop runs are merged.
  void notify();

 private:
  NetworkChangeNotifier();
  struct Pending;
  Loop* _loop;
  std::weak_ptr<NetworkChangeNotifier> _self;
  std::shared_ptr<Pending> _pending;
  std::unique_ptr<NetlinkWatcher> _watcher;
};

}  // namespace rt
