/*
 * Keeps the latest network path reported by a platform path monitor in a mutex-guarded
 * NetworkStateActor. ModelDownloader's snapshot consults it through the shared monitor to choose
 * offline mode. The monitor's handler writes all fields in update, and each getter locks
 * separately. Two reads can therefore come from different updates. The shared instance is created
 * on first use and lives until the process ends.
 */
#include "MorvaneCore/Hub/NetworkMonitor.h"

#include <cstdlib>
#include <string_view>

#include "Platform/Net/NetlinkPathMonitor.h"

namespace morvane {

bool HubApi::NetworkStateActor::isConnected() const {
  std::lock_guard lock(mutex_);
  return isConnected_;
}

bool HubApi::NetworkStateActor::isExpensive() const {
  std::lock_guard lock(mutex_);
  return isExpensive_;
}

bool HubApi::NetworkStateActor::isConstrained() const {
  std::lock_guard lock(mutex_);
  return isConstrained_;
}

// All three fields change under one lock, so a single getter never sees a half-applied path.
void HubApi::NetworkStateActor::update(const platform::net::NetworkPath& path) {
  std::lock_guard lock(mutex_);
  isConnected_ = path.satisfied;
  isExpensive_ = path.expensive;
  isConstrained_ = path.constrained;
}

bool HubApi::NetworkStateActor::shouldUseOfflineMode() const {
  // When the variable is exactly "1", the monitor never forces offline mode; any other value falls
  // back to the connection state.
  const char* disabled = std::getenv("CI_DISABLE_NETWORK_MONITOR");
  if (disabled && std::string_view(disabled) == "1") return false;
  return !isConnected();
}

HubApi::NetworkMonitor::NetworkMonitor(
    std::unique_ptr<platform::net::NetworkPathMonitoring> monitor)
    : monitor_(monitor ? std::move(monitor)
                       : std::make_unique<platform::net::NetlinkPathMonitor>()) {
  // Starts only after monitor_ and state_ are constructed, because the handler writes to state_.
  startMonitoring();
}

HubApi::NetworkMonitor::~NetworkMonitor() {
  monitor_->cancel();
}

HubApi::NetworkMonitor& HubApi::NetworkMonitor::shared() {
  // Initialisation of a function-local static is thread-safe, so concurrent first calls create a
  // single monitor.
  static NetworkMonitor* monitor =
      new NetworkMonitor();  // never released: it watches for the whole run
  return *monitor;
}

// The handler captures this, which is valid only as long as the monitor is not moved or destroyed
// before cancel().
void HubApi::NetworkMonitor::startMonitoring() {
  // cancel() in the destructor stops all handler calls before the state goes away.
  monitor_->start([this](const platform::net::NetworkPath& path) { state_.update(path); });
}

}  // namespace morvane
