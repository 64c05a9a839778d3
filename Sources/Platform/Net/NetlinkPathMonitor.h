// The default path monitor: a netlink route socket wakes it, getifaddrs tells the state.
#pragma once

#include <mutex>
#include <thread>

#include "Platform/Net/NetworkPathMonitoring.h"

namespace platform::net {

// The path the interfaces give now.
NetworkPath currentNetworkPath();

class NetlinkPathMonitor : public NetworkPathMonitoring {
 public:
  NetlinkPathMonitor() = default;
  ~NetlinkPathMonitor() override;

  void start(UpdateHandler handler) override;
  void cancel() override;

 private:
  void run(std::stop_token stop, int socketFd, int wakeFd);
  void deliver(const NetworkPath& path);

  std::mutex mutex_;
  UpdateHandler handler_;
  std::jthread worker_;
  int wakeFd_ = -1;
};

}  // namespace platform::net
