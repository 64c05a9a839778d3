#include "Platform/ML/Ops/CrossAttention.h"

#include <cmath>

#include "Platform/ML/Kernels/Blas.h"
#include "Platform/ML/Kernels/NarrowGemv.h"
#include "Platform/ML/Kernels/VectorMath.h"

namespace platform::ml::ops {

void CrossAttention::applyHead(int h, const float* q, const float* keysValues, int length,
                               float* probabilities, float* out) const {
  const int headSize = width / heads;
  const int stride = 2 * width;
  const float* keys = keysValues + static_cast<long>(h) * headSize;
  kernels::gemv(kernels::Transpose::no, length, headSize,
                1.0f / std::sqrt(static_cast<float>(headSize)), keys, stride, q, 0, probabilities);
  kernels::softmaxRow(probabilities, length);
  kernels::gemv(kernels::Transpose::yes, length, headSize, 1, keys + width, stride, probabilities,
                0, out);
}

void CrossAttention::applyHead(int h, const float* q, const std::uint16_t* keysValues, int length,
                               float* probabilities, float* out) const {
  const int headSize = width / heads;
  const long stride = 2L * width;
  const std::uint16_t* keys = keysValues + static_cast<long>(h) * headSize;
  kernels::gemvHalf(length, headSize, keys, stride, q, 0, probabilities);
  const float scale = 1.0f / std::sqrt(static_cast<float>(headSize));
  for (int t = 0; t < length; ++t) probabilities[t] *= scale;
  kernels::softmaxRow(probabilities, length);
  kernels::gemvHalfTransposed(length, headSize, keys + width, stride, probabilities, out);
}

}  // namespace platform::ml::ops
