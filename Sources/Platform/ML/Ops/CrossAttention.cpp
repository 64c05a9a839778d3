#include "Platform/ML/Ops/CrossAttention.h"

#include <cmath>

#include "Platform/ML/Kernels/NarrowGemv.h"
#include "Platform/ML/Kernels/VectorMath.h"

namespace platform::ml::ops {

void CrossAttention::applyHead(int h, const float* q, const float* keysValues, int length,
                               float* probabilities, float* out) const {
  const int headSize = width / heads;
  const long run = static_cast<long>(length) * headSize;
  const float* keys = keysValues + h * run;
  kernels::rowDots(keys, headSize, length, q, headSize,
                   1.0f / std::sqrt(static_cast<float>(headSize)), probabilities);
  kernels::softmaxRow(probabilities, length);
  kernels::weightedRows(probabilities, keys + heads * run, headSize, length, headSize, out);
}

void CrossAttention::applyHead(int h, const float* q, const std::uint16_t* keysValues, int length,
                               float* probabilities, float* out) const {
  const int headSize = width / heads;
  const long run = static_cast<long>(length) * headSize;
  const std::uint16_t* keys = keysValues + h * run;
  kernels::gemvHalf(length, headSize, keys, headSize, q, 0, probabilities);
  const float scale = 1.0f / std::sqrt(static_cast<float>(headSize));
  for (int t = 0; t < length; ++t) probabilities[t] *= scale;
  kernels::softmaxRow(probabilities, length);
  kernels::gemvHalfTransposed(length, headSize, keys + heads * run, headSize, probabilities, out);
}

}  // namespace platform::ml::ops
