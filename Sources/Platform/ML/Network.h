// The seam between the runtime and the networks it runs: a compiled model's network kind
// (model.json "kind") selects, through the table in NetworkTable.cpp, the features a model of
// that kind must declare and the constructor that builds it from its hyperparameters and weights.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>

#include "Platform/ML/MLComputeUnits.h"
#include "Platform/ML/MLFeatureProvider.h"
#include "Platform/ML/MLModelDescription.h"
#include "Platform/ML/SafeTensors.h"

namespace platform::ml {

// A built network. predict() is const and keeps no state between calls, so one network serves
// several predictions at once; anything it caches across calls it guards itself.
class Network {
 public:
  virtual ~Network() = default;
  // `inputs` holds every input of the description, contiguous, of the declared data type and
  // shape (the runtime checks and converts before calling). Returns every declared output.
  virtual MLDictionaryFeatureProvider predict(const MLFeatureProvider& inputs) const = 0;
};

// What a network is built from. The weights file outlives the network (the model keeps both).
struct NetworkParts {
  const MLModelDescription& description;
  const nlohmann::json& hyperparameters;
  std::shared_ptr<const SafeTensorsFile> weights;
  // Any unit but cpuOnly stands for one that computes in half precision: a network may then
  // keep what it derives in binary16 where that speeds it up.
  MLComputeUnits computeUnits;
};

// One entry of the network table. Both functions may throw MLModelError (or nlohmann::json
// errors for missing or mistyped hyperparameters, which the loader reports as invalidModel).
struct NetworkKind {
  std::string_view name;
  // The features a model of this kind declares, given its hyperparameters.
  MLModelDescription (*expectedDescription)(const nlohmann::json& hyperparameters);
  std::unique_ptr<const Network> (*make)(const NetworkParts& parts);
};

// The network kinds this runtime can run (NetworkTable.cpp).
std::span<const NetworkKind> networkKinds();

// The entry named `name` in `kinds`, or throws MLModelError(unknownNetwork) naming it.
const NetworkKind& findNetworkKind(std::span<const NetworkKind> kinds, std::string_view name);

}  // namespace platform::ml
