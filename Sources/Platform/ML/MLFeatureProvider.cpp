/*
 * Backs the dictionary provider with an ordered map, so names come back sorted and setting a name
 * twice keeps only the last value.
 */
#include "Platform/ML/MLFeatureProvider.h"

namespace platform::ml {

void MLDictionaryFeatureProvider::set(const std::string& name, MLFeatureValue value) {
  values_.insert_or_assign(name, std::move(value));
}

std::set<std::string> MLDictionaryFeatureProvider::featureNames() const {
  std::set<std::string> names;
  for (const auto& [name, value] : values_) names.insert(name);
  return names;
}

std::optional<MLFeatureValue> MLDictionaryFeatureProvider::featureValue(
    const std::string& name) const {
  auto it = values_.find(name);
  // An unknown name is not an error here; the caller decides what a missing feature means.
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

}  // namespace platform::ml
