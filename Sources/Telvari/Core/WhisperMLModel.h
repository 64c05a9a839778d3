// A component that owns one loaded speech model, with the default loading and unloading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "MorvaneCore/ModelState.h"
#include "Platform/ML/MLComputeUnits.h"
#include "Platform/ML/MLModel.h"

namespace telvari {

class WhisperMLModel {
 public:
  virtual ~WhisperMLModel() = default;

  // The loaded model, or null.
  virtual std::shared_ptr<const platform::ml::MLModel> model() const = 0;
  virtual void setModel(std::shared_ptr<const platform::ml::MLModel> model) = 0;

  // Loads the compiled model folder and keeps it; in prewarm mode the loaded model is dropped at
  // once, leaving the component unloaded. Load errors (platform::ml::MLModelError) pass unchanged
  // and leave model() as it was. The path is not checked beforehand.
  virtual void loadModel(const std::filesystem::path& at, platform::ml::MLComputeUnits computeUnits,
                         bool prewarmMode);
  virtual void unloadModel();

  // unloaded without a model, loaded with one; loading and prewarming are the engine's to report.
  morvane::ModelState modelState() const {
    return model() ? morvane::ModelState::loaded : morvane::ModelState::unloaded;
  }
};

enum class FeatureSide { input, output };

// Entry `position` of the shape of the model's named multi-array feature; nothing when there is no
// model, no such feature, no multi-array constraint, or the shape is too short.
std::optional<std::int64_t> modelFeatureDimension(const platform::ml::MLModel* model,
                                                  FeatureSide side, const std::string& name,
                                                  std::size_t position);

}  // namespace telvari
