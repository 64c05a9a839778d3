// What a model declares of its features: names, types, multi-array data types and shapes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/ML/MLFeatureValue.h"
#include "Platform/ML/MLMultiArray.h"

namespace platform::ml {

// Two constraints are equal only when both shape and data type match, which is what the load-time
// feature check relies on.
struct MLMultiArrayConstraint {
  std::vector<std::int64_t> shape;
  MLMultiArrayDataType dataType = MLMultiArrayDataType::float32;
  bool operator==(const MLMultiArrayConstraint&) const = default;
};

struct MLFeatureDescription {
  std::string name;
  MLFeatureType type = MLFeatureType::multiArray;
  // Present for multi-array features.
  std::optional<MLMultiArrayConstraint> multiArrayConstraint;
  bool operator==(const MLFeatureDescription&) const = default;

  // Builds a multi-array feature whose type and constraint agree. The constraint's fields are
  // shape first, then data type.
  static MLFeatureDescription multiArray(std::string name, MLMultiArrayDataType dataType,
                                         std::vector<std::int64_t> shape) {
    return {std::move(name), MLFeatureType::multiArray,
            MLMultiArrayConstraint{std::move(shape), dataType}};
  }
};

struct MLModelDescription {
  std::map<std::string, MLFeatureDescription> inputDescriptionsByName;
  std::map<std::string, MLFeatureDescription> outputDescriptionsByName;
  bool operator==(const MLModelDescription&) const = default;

  void addInput(MLFeatureDescription feature) {
    // The name is copied first, so the key does not depend on the feature moved into the map. An
    // existing entry of that name is replaced.
    auto name = feature.name;
    inputDescriptionsByName.insert_or_assign(name, std::move(feature));
  }
  void addOutput(MLFeatureDescription feature) {
    auto name = feature.name;
    outputDescriptionsByName.insert_or_assign(name, std::move(feature));
  }
};

}  // namespace platform::ml
