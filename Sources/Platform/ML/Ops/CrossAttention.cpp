#include "Platform/ML/Ops/CrossAttention.h"

#include <cmath>
#include <type_traits>

#include "Platform/ML/Kernels/Matrix.h"
#include "Platform/ML/Kernels/VectorMath.h"

namespace platform::ml::ops {

namespace {

// Head h's keys and values are each a matrix [length, headSize] of their own.
template <class Element>
void attend(const CrossAttention& attention, int h, const float* q, const Element* keysValues,
            int length, float* probabilities, float* out) {
  constexpr auto type = std::is_same_v<Element, float> ? kernels::ElementType::float32
                                                       : kernels::ElementType::float16;
  const int headSize = attention.width / attention.heads;
  const long run = static_cast<long>(length) * headSize;
  const kernels::Matrix keys{keysValues + h * run, type, length, headSize};
  const kernels::Matrix values{keysValues + (attention.heads + h) * run, type, length, headSize};
  kernels::matrixVector(keys, q, 0, probabilities);
  const float scale = 1.0f / std::sqrt(static_cast<float>(headSize));
  for (int t = 0; t < length; ++t) probabilities[t] *= scale;
  kernels::softmaxRow(probabilities, length);
  kernels::rowsTransposedVector(values, 0, length, probabilities, out);
}

}  // namespace

void CrossAttention::applyHead(int h, const float* q, const float* keysValues, int length,
                               float* probabilities, float* out) const {
  attend(*this, h, q, keysValues, length, probabilities, out);
}

void CrossAttention::applyHead(int h, const float* q, const std::uint16_t* keysValues, int length,
                               float* probabilities, float* out) const {
  attend(*this, h, q, keysValues, length, probabilities, out);
}

}  // namespace platform::ml::ops
