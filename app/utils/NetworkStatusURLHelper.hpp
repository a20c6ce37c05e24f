#pragma once
#include <memory>
#include <string>

#include "app/abstract/INetworkStatusHelper.hpp"
#include "runtime/core/Events.hpp"
#include "runtime/net/Reachability.hpp"

// Probes the probe address at start, on network changes and at a steady pace, slower while it does
// not answer; one probe at a time, and at most one every 15 s. Until the first answer the app
// counts as online.
class NetworkStatusURLHelper : public INetworkStatusHelper {
 public:
  // The pace while the address answers, the first wait while it does not (doubled up to the
  // longest), and the least time between two probes, however many network changes come.
  static constexpr double POLL_MS = 30000;
  static constexpr double RETRY_MS = 15000;
  static constexpr double MAX_RETRY_MS = 60000;
  static constexpr double MIN_SPACING_MS = 15000;

  explicit NetworkStatusURLHelper(std::string probeUrl);
  bool isConnected() const override { return _isConnected; }

 private:
  std::unique_ptr<rt::Reachability> _monitor;
  bool _isConnected = true;
  rt::Listeners _listeners;
};
