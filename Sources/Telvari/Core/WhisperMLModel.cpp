/*
 * Adds default load and unload to WhisperMLModel on top of the subclass's model() and setModel()
 * storage. It also reads one dimension of a named feature's shape from a loaded model's
 * description. loadModel and unloadModel change state only through setModel, so all stored state
 * lives in the subclass.
 */
#include "Telvari/Core/WhisperMLModel.h"

namespace telvari {

void WhisperMLModel::loadModel(const std::filesystem::path& at,
                               platform::ml::MLComputeUnits computeUnits, bool prewarmMode) {
  platform::ml::MLModelConfiguration configuration;
  configuration.computeUnits = computeUnits;
  // If this load throws, setModel is never reached and the previous model stays. In prewarm mode
  // the load still runs, but null is stored afterwards, which also drops any model held before.
  auto loaded = platform::ml::MLModel::load(at, configuration);
  setModel(prewarmMode ? nullptr : std::move(loaded));
}

void WhisperMLModel::unloadModel() {
  setModel(nullptr);
}

std::optional<std::int64_t> modelFeatureDimension(const platform::ml::MLModel* model,
                                                  FeatureSide side, const std::string& name,
                                                  std::size_t position) {
  if (!model) return std::nullopt;
  const auto& features = side == FeatureSide::input
                             ? model->modelDescription().inputDescriptionsByName
                             : model->modelDescription().outputDescriptionsByName;
  auto it = features.find(name);
  if (it == features.end()) return std::nullopt;
  const auto& feature = it->second;
  if (feature.type != platform::ml::MLFeatureType::multiArray || !feature.multiArrayConstraint)
    return std::nullopt;
  const auto& shape = feature.multiArrayConstraint->shape;
  // Example: for a shape with three entries, position 3 returns nothing instead of reading past
  // the end.
  if (position >= shape.size()) return std::nullopt;
  return shape[position];
}

}  // namespace telvari
