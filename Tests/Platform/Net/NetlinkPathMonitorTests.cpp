/*
 * Checks that NetlinkPathMonitor reports the current network path to its handler on start, that a
 * second start reports to the new handler, and that cancel without start is harmless. PathLog
 * collects the reports under a mutex and wakes waiters on each one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "Platform/Net/NetlinkPathMonitor.h"

namespace platform::net {
namespace {

using namespace std::chrono_literals;

// Collects the paths a monitor reports; waits are bounded so a silent monitor fails the test.
class PathLog {
 public:
  NetworkPathMonitoring::UpdateHandler handler() {
    return [this](const NetworkPath& path) {
      std::lock_guard lock(mutex_);
      paths_.push_back(path);
      changed_.notify_all();
    };
  }
  bool waitForCount(std::size_t count) {
    std::unique_lock lock(mutex_);
    // Waits at most 5 s; false means fewer reports arrived.
    return changed_.wait_for(lock, 5s, [&] { return paths_.size() >= count; });
  }
  // Call only after waitForCount has returned true, so paths_ is not empty.
  NetworkPath last() {
    std::lock_guard lock(mutex_);
    return paths_.back();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<NetworkPath> paths_;
};

TEST(NetlinkPathMonitor, ReportsTheCurrentPathOnStartAndAgainOnRestart) {
  NetlinkPathMonitor monitor;
  PathLog first, second;
  monitor.start(first.handler());
  ASSERT_TRUE(first.waitForCount(1));
  // The first report must equal currentNetworkPath() at that moment.
  EXPECT_EQ(first.last(), currentNetworkPath());

  monitor.start(second.handler());
  EXPECT_TRUE(second.waitForCount(1));
  monitor.cancel();
}

TEST(NetlinkPathMonitor, CancelWithoutStartIsHarmless) {
  NetlinkPathMonitor monitor;
  monitor.cancel();
}

}  // namespace
}  // namespace platform::net
