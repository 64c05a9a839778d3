// Sets of named feature values: what a prediction takes and returns.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

#include "Platform/ML/MLFeatureValue.h"

namespace platform::ml {

class MLFeatureProvider {
 public:
  virtual ~MLFeatureProvider() = default;
  virtual std::set<std::string> featureNames() const = 0;
  // The value of that feature, or nothing for an unknown name.
  virtual std::optional<MLFeatureValue> featureValue(const std::string& name) const = 0;
};

// A provider over a name-to-value map.
class MLDictionaryFeatureProvider : public MLFeatureProvider {
 public:
  MLDictionaryFeatureProvider() = default;
  explicit MLDictionaryFeatureProvider(std::map<std::string, MLFeatureValue> values)
      : values_(std::move(values)) {}

  // Adds or replaces one value.
  void set(const std::string& name, MLFeatureValue value);

  std::set<std::string> featureNames() const override;
  std::optional<MLFeatureValue> featureValue(const std::string& name) const override;

 private:
  std::map<std::string, MLFeatureValue> values_;
};

}  // namespace platform::ml
