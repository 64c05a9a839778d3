// Immutable tensors with the few operations token sampling needs. Reductions and orderings run
// along the last axis, over each row of that axis independently.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/ML/Half.h"
#include "Platform/ML/MLMultiArray.h"

namespace platform::ml {

enum class MLTensorScalarType { float16, float32, int32 };

std::string_view scalarTypeName(MLTensorScalarType type);

class MLTensor {
 public:
  // Copies a float16, float32 or int32 array (other data types: MLModelError(invalidInput)).
  explicit MLTensor(const MLMultiArray& array);
  MLTensor(std::vector<std::int64_t> shape, std::span<const float> scalars);
  MLTensor(std::vector<std::int64_t> shape, std::span<const Half> scalars);
  MLTensor(std::vector<std::int64_t> shape, std::span<const std::int32_t> scalars);

  const std::vector<std::int64_t>& shape() const { return shape_; }
  MLTensorScalarType scalarType() const { return type_; }
  std::int64_t scalarCount() const;

  // The scalars converted to float (exact for float16 and float32).
  std::vector<float> floatScalars() const;
  // The scalars of an int32 tensor; throws MLModelError(invalidInput) for other types.
  std::span<const std::int32_t> int32Scalars() const;
  // A new row-major array of the tensor's own type.
  std::shared_ptr<MLMultiArray> toMLMultiArray() const;

  MLTensor cast(MLTensorScalarType type) const;
  // Same scalars, another shape of the same count.
  MLTensor reshaped(std::vector<std::int64_t> shape) const;

  // Element-wise, in the tensor's own float type (float16 results are rounded once).
  MLTensor operator/(float divisor) const;
  MLTensor operator*(float factor) const;
  MLTensor operator+(const MLTensor& other) const;  // shapes must be equal
  MLTensor log() const;
  // 1 where the scalar is below `threshold`, else 0, in the tensor's float type.
  MLTensor isLess(float threshold) const;

  MLTensor softmax() const;
  // Σ of each row, in order; the last axis removed.
  MLTensor sum() const;
  MLTensor cumulativeSum() const;
  // Index of the largest scalar of each row (the first on ties); int32, the last axis removed.
  MLTensor argmax() const;
  // The k largest scalars of each row, largest first (ties by lower index), and their int32
  // indices.
  std::pair<MLTensor, MLTensor> topK(std::int64_t k) const;
  // int32 positions of each row ordered by ascending scalar (stable).
  MLTensor argsort() const;
  // result[..., j] = self[..., indices[..., j]]; `indices` is int32 of the same rank and leading
  // dims.
  MLTensor gathering(const MLTensor& indices) const;

 private:
  MLTensor(std::vector<std::int64_t> shape, MLTensorScalarType type, std::vector<float> floats,
           std::vector<std::int32_t> ints);
  std::int64_t rowLength() const;
  MLTensor withFloats(std::vector<std::int64_t> shape, std::vector<float> floats) const;

  std::vector<std::int64_t> shape_;
  MLTensorScalarType type_;
  std::vector<float> floats_;       // float16 and float32 tensors
  std::vector<std::int32_t> ints_;  // int32 tensors
};

}  // namespace platform::ml
