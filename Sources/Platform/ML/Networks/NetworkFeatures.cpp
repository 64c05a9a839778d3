#include "Platform/ML/Networks/NetworkFeatures.h"

#include <algorithm>

#include "Platform/ML/Kernels/Threads.h"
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

void transpose(const float* in, int rows, int columns, float* out) {
  constexpr int block = 32;
  kernels::parallelFor(
      (columns + block - 1) / block, /*grain=*/4, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t cb = begin * block; cb < std::min<std::int64_t>(end * block, columns);
             cb += block)
          for (int rb = 0; rb < rows; rb += block)
            for (std::int64_t c = cb; c < std::min<std::int64_t>(cb + block, columns); ++c)
              for (int r = rb; r < std::min(rb + block, rows); ++r)
                out[c * rows + r] = in[static_cast<long>(r) * columns + c];
      });
}

}  // namespace platform::ml::networks
