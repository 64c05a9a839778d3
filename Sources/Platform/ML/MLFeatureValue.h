// One named value of a model's inputs or outputs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "Platform/ML/MLMultiArray.h"

namespace platform::ml {

enum class MLFeatureType { int64, double_, string, multiArray };

// A feature value: an integer, a number, a text or a multi-array (held by reference, never copied).
class MLFeatureValue {
 public:
  explicit MLFeatureValue(std::shared_ptr<MLMultiArray> array) : value_(std::move(array)) {}
  explicit MLFeatureValue(std::int64_t value) : value_(value) {}
  explicit MLFeatureValue(double value) : value_(value) {}
  explicit MLFeatureValue(std::string value) : value_(std::move(value)) {}

  MLFeatureType type() const { return static_cast<MLFeatureType>(value_.index()); }
  // The array, or null when the value is not a multi-array.
  std::shared_ptr<MLMultiArray> multiArrayValue() const;
  std::int64_t int64Value() const;
  double doubleValue() const;
  const std::string& stringValue() const;

 private:
  std::variant<std::int64_t, double, std::string, std::shared_ptr<MLMultiArray>> value_;
};

}  // namespace platform::ml
