// The prediction call the speech code uses, compute-unit texts and the model-loading interface.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "Platform/ML/MLComputeUnits.h"
#include "Platform/ML/MLFeatureProvider.h"
#include "Platform/ML/MLModel.h"

namespace morvane {

// One prediction, run on the caller's thread (callers run on their own task threads).
// Prediction errors (platform::ml::MLModelError) pass unchanged.
std::unique_ptr<platform::ml::MLFeatureProvider> asyncPrediction(
    const platform::ml::MLModel& model, const platform::ml::MLFeatureProvider& input,
    const platform::ml::MLPredictionOptions& options = {});

// "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine"; "unknown" for any other raw value.
std::string description(platform::ml::MLComputeUnits computeUnits);
// "CPU", "GPU", "All", "Neural Engine"; "Unknown" for any other raw value.
std::string displayName(platform::ml::MLComputeUnits computeUnits);

// A component that loads one model.
class MLModelLoading {
 public:
  virtual ~MLModelLoading() = default;
  virtual void loadModel(const std::filesystem::path& at, platform::ml::MLComputeUnits computeUnits,
                         bool prewarmMode) = 0;
  virtual void unloadModel() = 0;
  void loadModel(const std::filesystem::path& at, platform::ml::MLComputeUnits computeUnits) {
    loadModel(at, computeUnits, /*prewarmMode=*/false);
  }
};

}  // namespace morvane
