// The compiled model folder `<Name>.mlmodelc`: model.json (network kind, hyperparameters,
// input and output features) beside weights.safetensors.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "Platform/ML/MLModelDescription.h"
#include "Platform/ML/SafeTensors.h"

namespace platform::ml {

// model.json, read or to be written.
struct ModelManifest {
  std::string kind;
  nlohmann::json hyperparameters = nlohmann::json::object();
  MLModelDescription description;

  // Throws MLModelError(modelNotFound) when the file is missing or cannot be read, invalidModel
  // when it is no regular file of at most 16 MiB, or malformed.
  static ModelManifest read(const std::filesystem::path& modelJson);
  nlohmann::json toJSON() const;
};

inline constexpr const char* kModelManifestName = "model.json";
inline constexpr const char* kModelWeightsName = "weights.safetensors";

// Writes `folder` (created when missing, 0700) with model.json and weights.safetensors, each
// written atomically. Throws MLModelError(modelNotFound) when it cannot write.
void writeModelFolder(const std::filesystem::path& folder, const ModelManifest& manifest,
                      const SafeTensorsWriter& weights);

}  // namespace platform::ml
