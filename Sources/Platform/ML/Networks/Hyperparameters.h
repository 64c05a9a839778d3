// Reading a network's hyperparameters from model.json. A model folder may say anything, so every
// value a network sizes its work by is checked here, before the network is built.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace platform::ml::networks {

// hyperparameters[name] as a whole number in [1, limit]; MLModelError(invalidModel) naming the
// network kind and the value otherwise.
int positive(const nlohmann::json& hyperparameters, const char* name, const char* kind,
             int limit = 1 << 24);

// Throws MLModelError(invalidModel) "<kind> hyperparameters: <what>" unless `holds`.
void require(bool holds, const char* kind, const std::string& what);

}  // namespace platform::ml::networks
