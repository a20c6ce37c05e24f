#pragma once
#include <memory>
#include <string>

#include "abstract/INetworkStatusHelper.hpp"
#include "runtime/core/Events.hpp"
#include "runtime/net/NetworkChange.hpp"
#include "runtime/net/Reachability.hpp"

// Probes the probe address at start and on every network change; the newest probe's answer counts.
// Until the first answer the app counts as online.
class NetworkStatusURLHelper : public INetworkStatusHelper {
 public:
  explicit NetworkStatusURLHelper(std::string probeUrl);
  bool isConnected() const override { return _isConnected; }

 private:
  void check();
  std::string _probeUrl;
  std::unique_ptr<rt::Reachability> _monitor;
  bool _isConnected = true;
  std::shared_ptr<rt::NetworkChangeNotifier> _notifier;
  rt::Listeners _listeners;
  rt::Listeners _monitorListeners;
};
