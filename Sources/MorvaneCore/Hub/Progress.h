// Progress of a piece of work in units, with children that each stand for some of the parent's
// units.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace morvane {

// Thread-safe. A child attached with a pending count of n weighs n units of its parent, whatever
// the child's own unit count; a finished child counts its n units as completed.
class Progress {
 public:
  explicit Progress(int64_t totalUnitCount) : total_(totalUnitCount) {}

  int64_t totalUnitCount() const;
  void setTotalUnitCount(int64_t count);
  // Own completed units plus the pending units of finished children.
  int64_t completedUnitCount() const;
  void setCompletedUnitCount(int64_t count);
  void addChild(std::shared_ptr<Progress> child, int64_t pendingUnitCount);
  // Whether all of a positive total is completed.
  bool isFinished() const;

  // 0 to 1 (0 for a total of 0); children count by their own fraction.
  double fractionCompleted() const;

  // The transfer speed in bytes per second, when one has been measured.
  std::optional<double> throughput() const;
  void setThroughput(double bytesPerSecond);

 private:
  struct Child {
    std::shared_ptr<Progress> progress;
    int64_t pendingUnitCount;
  };
  mutable std::mutex mutex_;
  int64_t total_;
  int64_t completed_ = 0;
  std::vector<Child> children_;
  std::optional<double> throughput_;
};

}  // namespace morvane
