/*
 * Gives each model state its display text and separates the transitional states from the settled
 * ones.
 */
#include "MorvaneCore/ModelState.h"

namespace morvane {

std::string description(ModelState state) {
  switch (state) {
    case ModelState::unloading:
      return "Unloading";
    case ModelState::unloaded:
      return "Unloaded";
    case ModelState::loading:
      return "Loading";
    case ModelState::loaded:
      return "Loaded";
    case ModelState::prewarming:
      return "Specializing";
    case ModelState::prewarmed:
      return "Specialized";
    case ModelState::downloading:
      return "Downloading";
    case ModelState::downloaded:
      return "Downloaded";
  }
  // Only a raw value outside the enumerators reaches this line; it shows as Unloaded.
  return "Unloaded";
}

bool isBusy(ModelState state) {
  // The four -ing states are busy; loaded, unloaded, prewarmed and downloaded are not.
  return state == ModelState::unloading || state == ModelState::loading ||
         state == ModelState::prewarming || state == ModelState::downloading;
}

}  // namespace morvane
