#pragma once

// Whether the internet can be reached, live.
class INetworkStatusHelper {
 public:
  virtual ~INetworkStatusHelper() = default;
  virtual bool isConnected() const = 0;
};
