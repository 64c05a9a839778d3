// Whether the hub client should work offline because the machine has no network.
#pragma once

#include <memory>
#include <mutex>

#include "MorvaneCore/Hub/HubApi.h"
#include "Platform/Net/NetworkPathMonitoring.h"

namespace morvane {

class HubApi::NetworkStateActor {
 public:
  bool isConnected() const;
  bool isExpensive() const;
  bool isConstrained() const;
  void update(const platform::net::NetworkPath& path);

  // False while CI_DISABLE_NETWORK_MONITOR is "1" (read at each call), else whether the last
  // reported path was unsatisfied.
  bool shouldUseOfflineMode() const;

 private:
  mutable std::mutex mutex_;
  bool isConnected_ = true;  // until the first path arrives
  bool isExpensive_ = false;
  bool isConstrained_ = false;
};

class HubApi::NetworkMonitor {
 public:
  // Starts monitoring at once; the default path monitor watches the netlink route socket.
  explicit NetworkMonitor(std::unique_ptr<platform::net::NetworkPathMonitoring> monitor = nullptr);
  ~NetworkMonitor();
  NetworkMonitor(const NetworkMonitor&) = delete;
  NetworkMonitor& operator=(const NetworkMonitor&) = delete;

  // The process-wide monitor whose state decides offline mode; created on first use.
  static NetworkMonitor& shared();

  // Installs the update handler and (re)starts the path monitor; it keeps monitoring.
  void startMonitoring();

  NetworkStateActor& state() { return state_; }

 private:
  NetworkStateActor state_;
  std::unique_ptr<platform::net::NetworkPathMonitoring> monitor_;
};

}  // namespace morvane
