#pragma once
#include <memory>

#include "abstract/INetworkStatusHelper.hpp"
#include "runtime/core/Events.hpp"
#include "runtime/net/NetworkChange.hpp"
#include "runtime/net/Reachability.hpp"

// Probes the probe address at start and on every network change; the newest probe's answer counts.
// Until the first answer the app counts as online.
class NetworkStatusURLHelper : public INetworkStatusHelper {
 public:
  NetworkStatusURLHelper();
  bool isConnected() const override { return _isConnected; }

 private:
  void check();
  std::unique_ptr<rt::Reachability> _monitor;
  bool _isConnected = true;
  std::shared_ptr<rt::NetworkChangeNotifier> _notifier;
  rt::Listeners _listeners;
  rt::Listeners _monitorListeners;
};
