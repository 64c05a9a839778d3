/*
 * Reports the machine's network path to a handler from a worker thread. start opens a netlink
 * route socket subscribed to link and address changes, plus an eventfd. The worker recomputes the
 * path from getifaddrs whenever either one wakes it, delivering only on a change or a forced wake.
 * cancel stops and joins the worker before closing the eventfd.
 */
#include "Platform/Net/NetlinkPathMonitor.h"

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

namespace platform::net {

NetworkPath currentNetworkPath() {
  NetworkPath path;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return path;
  // Expensive only when every up, running IPv4 or IPv6 interface has a name starting "ww"; with no
  // such interface both flags stay false.
  bool onlyCellular = true;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || (entry->ifa_flags & IFF_LOOPBACK)) continue;
    if ((entry->ifa_flags & (IFF_UP | IFF_RUNNING)) != (IFF_UP | IFF_RUNNING)) continue;
    const int family = entry->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    path.satisfied = true;
    onlyCellular = onlyCellular && std::string_view(entry->ifa_name).starts_with("ww");
  }
  freeifaddrs(list);
  path.expensive = path.satisfied && onlyCellular;
  return path;
}

NetlinkPathMonitor::~NetlinkPathMonitor() {
  cancel();
}

void NetlinkPathMonitor::start(UpdateHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
  if (worker_.joinable()) {
    // Already monitoring: wake the worker so the new handler hears the current path.
    const uint64_t one = 1;
    // The eventfd counter keeps this wake-up pending even while the worker is busy; run treats it
    // as forced and delivers the path even if it is unchanged.
    if (write(wakeFd_, &one, sizeof one) < 0) {
    }
    return;
  }
  int socketFd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (socketFd >= 0 && bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // Without netlink the path is still reported once, at start.
    close(socketFd);
    socketFd = -1;
  }
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  worker_ = std::jthread(
      [this, socketFd, wakeFd = wakeFd_](std::stop_token stop) { run(stop, socketFd, wakeFd); });
}

void NetlinkPathMonitor::cancel() {
  std::jthread worker;
  {
    std::lock_guard lock(mutex_);
    // The worker is moved out under the lock but joined after it is released, because the worker's
    // deliver takes the same mutex.
    worker = std::move(worker_);
    handler_ = nullptr;
  }
  if (!worker.joinable()) return;
  worker.request_stop();
  const uint64_t one = 1;
  if (write(wakeFd_, &one, sizeof one) < 0) {
  }
  worker.join();
  std::lock_guard lock(mutex_);
  close(wakeFd_);
  wakeFd_ = -1;
}

void NetlinkPathMonitor::deliver(const NetworkPath& path) {
  std::lock_guard lock(mutex_);
  if (handler_) handler_(path);
}

void NetlinkPathMonitor::run(std::stop_token stop, int socketFd, int wakeFd) {
  NetworkPath last = currentNetworkPath();
  deliver(last);
  while (!stop.stop_requested()) {
    pollfd fds[2] = {{wakeFd, POLLIN, 0}, {socketFd, POLLIN, 0}};
    // Waits with no timeout, so only the eventfd or a netlink message wakes it; a failed poll
    // simply loops.
    if (poll(fds, socketFd >= 0 ? 2 : 1, -1) < 0) continue;
    if (stop.stop_requested()) break;
    bool forced = false;
    if (fds[0].revents & POLLIN) {
      uint64_t count;
      forced = read(wakeFd, &count, sizeof count) > 0;
    }
    if (socketFd >= 0 && (fds[1].revents & POLLIN)) {
      char buffer[8192];
      // Messages are drained and discarded, since only the fact of a change matters and the path
      // is read afresh.
      while (recv(socketFd, buffer, sizeof buffer, 0) > 0) {
      }
    }
    const NetworkPath now = currentNetworkPath();
    if (forced || !(now == last)) {
      last = now;
      deliver(now);
    }
  }
  if (socketFd >= 0) close(socketFd);
}

}  // namespace platform::net
