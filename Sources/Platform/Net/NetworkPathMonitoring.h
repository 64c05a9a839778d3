// Watching whether the machine can reach a network.
#pragma once

#include <functional>

namespace platform::net {

struct NetworkPath {
  bool satisfied = false;    // an interface other than loopback is up, running and has an address
  bool expensive = false;    // every usable interface is a cellular (WWAN) one
  bool constrained = false;  // Linux has no low-data mode; always false
  bool operator==(const NetworkPath&) const = default;
};

class NetworkPathMonitoring {
 public:
  using UpdateHandler = std::function<void(const NetworkPath&)>;
  virtual ~NetworkPathMonitoring() = default;

  // Replaces the update handler and keeps (or starts) monitoring; the handler is called with the
  // current path soon after, then after each change, on the monitor's own thread.
  virtual void start(UpdateHandler handler) = 0;

  // Stops monitoring; no handler call starts after it returns.
  virtual void cancel() = 0;
};

}  // namespace platform::net
