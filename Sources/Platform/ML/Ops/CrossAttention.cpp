#include "Platform/ML/Ops/CrossAttention.h"

#include <cmath>
#include <cstddef>

#include "Platform/ML/Kernels/Matrix.h"
#include "Platform/ML/Kernels/VectorMath.h"

namespace platform::ml::ops {

namespace {

// Head h's keys and values are each a matrix [length, headSize] of their own.
void attend(const CrossAttention& attention, int h, const float* q, const void* keysValues,
            kernels::ElementType type, int length, float* probabilities, float* out) {
  const int headSize = attention.width / attention.heads;
  const long run = static_cast<long>(length) * headSize;
  const std::size_t element =
      type == kernels::ElementType::float32 ? sizeof(float) : sizeof(std::uint16_t);
  const auto* bytes = static_cast<const std::byte*>(keysValues);
  const kernels::Matrix keys{bytes + h * run * element, type, length, headSize};
  const kernels::Matrix values{bytes + (attention.heads + h) * run * element, type, length,
                               headSize};
  kernels::matrixVector(keys, q, 0, probabilities);
  const float scale = 1.0f / std::sqrt(static_cast<float>(headSize));
  for (int t = 0; t < length; ++t) probabilities[t] *= scale;
  kernels::softmaxRow(probabilities, length);
  kernels::rowsTransposedVector(values, 0, length, probabilities, out);
}

}  // namespace

void CrossAttention::applyHead(int h, const float* q, const float* keysValues, int length,
                               float* probabilities, float* out) const {
  attend(*this, h, q, keysValues, kernels::ElementType::float32, length, probabilities, out);
}

void CrossAttention::applyHead(int h, const float* q, const std::uint16_t* keysValues, int length,
                               float* probabilities, float* out) const {
  attend(*this, h, q, keysValues, kernels::ElementType::float16, length, probabilities, out);
}

}  // namespace platform::ml::ops
