#include "Platform/ML/Networks/NetworkFeatures.h"

#include "Platform/ML/Kernels/VectorMath.h"
#include "Platform/ML/MLModelError.h"

namespace platform::ml::networks {

const MLMultiArray& inputArray(const MLFeatureProvider& inputs, const std::string& name) {
  return *sharedInputArray(inputs, name);
}

std::shared_ptr<const MLMultiArray> sharedInputArray(const MLFeatureProvider& inputs,
                                                     const std::string& name) {
  auto value = inputs.featureValue(name);
  if (!value || !value->multiArrayValue())
    throw MLModelError(MLModelError::Case::invalidInput, "Missing input array \"" + name + "\"");
  return value->multiArrayValue();
}

const std::uint16_t* halfBits(const MLMultiArray& array) {
  return reinterpret_cast<const std::uint16_t*>(array.data<Half>());
}

std::uint16_t* halfBits(MLMultiArray& array) {
  return reinterpret_cast<std::uint16_t*>(array.data<Half>());
}

std::shared_ptr<MLMultiArray> halfArray(std::vector<std::int64_t> shape, const float* values) {
  auto array = std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::float16);
  kernels::floatToHalf(values, halfBits(*array), static_cast<std::size_t>(array->count()));
  return array;
}

}  // namespace platform::ml::networks
