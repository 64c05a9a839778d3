/*
 * Implements the unit-counting progress. Each accessor takes the object's own mutex. The totals
 * that involve children ask each child for its fraction while that lock is still held, so locks
 * are taken parent first, then child, down the tree.
 */
#include "MorvaneCore/Hub/Progress.h"

#include <algorithm>

namespace morvane {

int64_t Progress::totalUnitCount() const {
  std::lock_guard lock(mutex_);
  return total_;
}

void Progress::setTotalUnitCount(int64_t count) {
  std::lock_guard lock(mutex_);
  total_ = count;
}

int64_t Progress::completedUnitCount() const {
  std::lock_guard lock(mutex_);
  int64_t completed = completed_;
  for (const auto& child : children_) {
    // A child adds its pending units here only once its fraction reaches 1; a half-done child adds
    // nothing, unlike in fractionCompleted.
    if (child.progress->fractionCompleted() >= 1) completed += child.pendingUnitCount;
  }
  return completed;
}

void Progress::setCompletedUnitCount(int64_t count) {
  std::lock_guard lock(mutex_);
  completed_ = count;
}

void Progress::addChild(std::shared_ptr<Progress> child, int64_t pendingUnitCount) {
  std::lock_guard lock(mutex_);
  children_.push_back({std::move(child), pendingUnitCount});
}

bool Progress::isFinished() const {
  const int64_t total = totalUnitCount();
  // A total of zero or less never counts as finished, even with completed units.
  return total > 0 && completedUnitCount() >= total;
}

double Progress::fractionCompleted() const {
  std::lock_guard lock(mutex_);
  if (total_ <= 0) return 0;
  double units = static_cast<double>(completed_);
  for (const auto& child : children_) {
    // For example, total 10, completed 4 and one child with pending 6 at fraction 0.5 give (4 + 3)
    // / 10 = 0.7.
    units += std::min(1.0, child.progress->fractionCompleted()) *
             static_cast<double>(child.pendingUnitCount);
  }
  // The clamp keeps the result in 0..1 even when completed units exceed the total or are negative.
  return std::clamp(units / static_cast<double>(total_), 0.0, 1.0);
}

std::optional<double> Progress::throughput() const {
  std::lock_guard lock(mutex_);
  return throughput_;
}

void Progress::setThroughput(double bytesPerSecond) {
  std::lock_guard lock(mutex_);
  throughput_ = bytesPerSecond;
}

}  // namespace morvane
