// A loaded compiled model: its description, its configuration and the network that runs it.
#pragma once

#include <filesystem>
#include <memory>
#include <span>

#include "Platform/ML/MLComputeUnits.h"
#include "Platform/ML/MLFeatureProvider.h"
#include "Platform/ML/MLModelDescription.h"
#include "Platform/ML/Network.h"
#include "Platform/ML/SafeTensors.h"

namespace platform::ml {

class MLModel {
 public:
  // Loads the compiled model folder `<Name>.mlmodelc` (model.json and weights.safetensors),
  // checking its declared features against its network kind. Throws MLModelError on a missing,
  // truncated or malformed folder, an unknown kind or a feature of the wrong name, type or shape.
  static std::shared_ptr<const MLModel> load(const std::filesystem::path& url,
                                             const MLModelConfiguration& configuration = {});
  // The same with another network table (tests register their own networks this way).
  static std::shared_ptr<const MLModel> load(const std::filesystem::path& url,
                                             const MLModelConfiguration& configuration,
                                             std::span<const NetworkKind> kinds);

  const MLModelDescription& modelDescription() const { return description_; }
  const MLModelConfiguration& configuration() const { return configuration_; }

  // Runs one prediction on the caller's thread; re-entrant. Inputs are checked against the
  // description (a missing input, a non-array or a wrong shape is MLModelError(invalidInput));
  // arrays of another data type or with gaps are converted to the declared, contiguous form.
  std::unique_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& input,
                                                const MLPredictionOptions& options = {}) const;

  // Use load().
  MLModel(MLModelDescription description, MLModelConfiguration configuration,
          std::shared_ptr<const SafeTensorsFile> weights, std::unique_ptr<const Network> network);

 private:
  MLModelDescription description_;
  MLModelConfiguration configuration_;
  std::shared_ptr<const SafeTensorsFile> weights_;
  std::unique_ptr<const Network> network_;  // after weights_: destroyed first, it borrows them
};

}  // namespace platform::ml
