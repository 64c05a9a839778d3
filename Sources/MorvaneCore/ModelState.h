// Where a set of models stands in its life cycle.
#pragma once

#include <string>

namespace morvane {

enum class ModelState {
  unloading,
  unloaded,
  loading,
  loaded,
  prewarming,
  prewarmed,
  downloading,
  downloaded
};

// The display text; prewarming shows as "Specializing" and prewarmed as "Specialized".
std::string description(ModelState state);

// True for the four transitional states (unloading, loading, prewarming, downloading).
bool isBusy(ModelState state);

}  // namespace morvane
