/*
 * Thin wrappers for the speech code: a prediction call forwarded synchronously to the model, and
 * two switch tables that turn compute-unit values into text.
 */
#include "MorvaneCore/MLModelExtensions.h"

namespace morvane {

using platform::ml::MLComputeUnits;

std::unique_ptr<platform::ml::MLFeatureProvider> asyncPrediction(
    const platform::ml::MLModel& model, const platform::ml::MLFeatureProvider& input,
    const platform::ml::MLPredictionOptions& options) {
  // Blocks until the model returns; no task or thread is started here.
  return model.prediction(input, options);
}

std::string description(MLComputeUnits computeUnits) {
  switch (computeUnits) {
    case MLComputeUnits::cpuOnly:
      return "cpuOnly";
    case MLComputeUnits::cpuAndGPU:
      return "cpuAndGPU";
    case MLComputeUnits::all:
      return "all";
    case MLComputeUnits::cpuAndNeuralEngine:
      return "cpuAndNeuralEngine";
  }
  // Every listed case returns, so only a raw value outside the four enumerators reaches this line.
  return "unknown";
}

std::string displayName(MLComputeUnits computeUnits) {
  switch (computeUnits) {
    case MLComputeUnits::cpuOnly:
      return "CPU";
    case MLComputeUnits::cpuAndGPU:
      return "GPU";
    case MLComputeUnits::all:
      return "All";
    case MLComputeUnits::cpuAndNeuralEngine:
      return "Neural Engine";
  }
  // As above, reached only for an unlisted raw value.
  return "Unknown";
}

}  // namespace morvane
