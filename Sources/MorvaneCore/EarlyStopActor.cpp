/*
 * Keeps per-run stop flags in a map guarded by one mutex, so a flag set on one thread is seen by a
 * reader on another.
 */
#include "MorvaneCore/EarlyStopActor.h"

namespace morvane {

void EarlyStopActor::set(bool shouldStop, const std::string& runId) {
  std::lock_guard lock(mutex_);
  shouldStop_[runId] = shouldStop;
}

bool EarlyStopActor::get(const std::string& runId) const {
  std::lock_guard lock(mutex_);
  auto found = shouldStop_.find(runId);
  // A missing identifier reads as false, the same as a stored false.
  return found != shouldStop_.end() && found->second;
}

std::optional<bool> EarlyStopActor::remove(const std::string& runId) {
  std::lock_guard lock(mutex_);
  auto found = shouldStop_.find(runId);
  // Unlike get, remove tells an absent identifier apart from a stored false.
  if (found == shouldStop_.end()) return std::nullopt;
  bool flag = found->second;
  shouldStop_.erase(found);
  return flag;
}

}  // namespace morvane
