/*
 * Typed reads of a feature value's variant. The array read yields null on a mismatch, while the
 * integer, number and text reads throw MLModelError(invalidInput) naming the type asked for.
 */
#include "Platform/ML/MLFeatureValue.h"

#include "Platform/ML/MLModelError.h"

namespace platform::ml {
namespace {

// Marked noreturn so the typed readers need no return statement after calling it.
[[noreturn]] void wrongType(const char* wanted) {
  throw MLModelError(MLModelError::Case::invalidInput,
                     std::string("Feature value is not ") + wanted);
}

}  // namespace

std::shared_ptr<MLMultiArray> MLFeatureValue::multiArrayValue() const {
  const auto* array = std::get_if<std::shared_ptr<MLMultiArray>>(&value_);
  return array ? *array : nullptr;
}

std::int64_t MLFeatureValue::int64Value() const {
  if (const auto* v = std::get_if<std::int64_t>(&value_)) return *v;
  wrongType("an integer");
}

double MLFeatureValue::doubleValue() const {
  if (const auto* v = std::get_if<double>(&value_)) return *v;
  wrongType("a number");
}

const std::string& MLFeatureValue::stringValue() const {
  if (const auto* v = std::get_if<std::string>(&value_)) return *v;
  wrongType("a text");
}

}  // namespace platform::ml
