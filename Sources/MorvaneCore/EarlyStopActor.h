// The stop flags of running decodings, keyed by each run's identifier and shared between the
// progress callback that asks a run to stop and the decoding loop that reads the flag.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace morvane {

// Every operation is serialised. Entries of runs that never end stay in the map.
class EarlyStopActor {
 public:
  void set(bool shouldStop, const std::string& runId);
  // False for an identifier never set.
  bool get(const std::string& runId) const;
  // The removed flag, or nothing when the identifier was absent.
  std::optional<bool> remove(const std::string& runId);

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, bool> shouldStop_;
};

}  // namespace morvane
