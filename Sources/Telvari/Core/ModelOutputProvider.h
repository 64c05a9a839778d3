// The shared base of the model output wrappers: holds the provider a prediction returned (or one
// built from arrays) and forwards to it, so every feature the model produced stays readable.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Platform/ML/MLFeatureProvider.h"
#include "Platform/ML/MLShapedArray.h"

namespace telvari {

class ModelOutputProvider : public platform::ml::MLFeatureProvider {
 public:
  std::set<std::string> featureNames() const override { return provider_->featureNames(); }
  std::optional<platform::ml::MLFeatureValue> featureValue(const std::string& name) const override {
    return provider_->featureValue(name);
  }

 protected:
  explicit ModelOutputProvider(std::shared_ptr<const platform::ml::MLFeatureProvider> provider);
  // The named array, or null when the provider lacks it or its value holds no array.
  std::shared_ptr<platform::ml::MLMultiArray> array(const std::string& name) const;
  // A float16 copy of the named array, or nothing when array(name) is null.
  std::optional<platform::ml::MLShapedArray<platform::ml::Half>> halfView(
      const std::string& name) const;

 private:
  std::shared_ptr<const platform::ml::MLFeatureProvider> provider_;
};

}  // namespace telvari
