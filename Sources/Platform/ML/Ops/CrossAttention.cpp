/*
 * Scaled dot-product attention for one head: query–key scores, scaled and softmaxed in
 * `probabilities`, then the probability-weighted sum of value rows.
 */
#include "Platform/ML/Ops/CrossAttention.h"

#include <cmath>

#include "Platform/ML/Kernels/VectorMath.h"

namespace platform::ml::ops {

void CrossAttention::applyHead(const float* q, const kernels::Matrix& keys,
                               const kernels::Matrix& values, float* probabilities,
                               float* out) const {
  const int length = keys.rows;
  kernels::matrixVector(keys, q, 0, probabilities);
  // keys.columns is the head size: 64 gives a scale of 0.125.
  const float scale = 1.0f / std::sqrt(static_cast<float>(keys.columns));
  for (int t = 0; t < length; ++t) probabilities[t] *= scale;
  kernels::softmaxRow(probabilities, length);
  kernels::rowsTransposedVector(values, 0, length, probabilities, out);
}

}  // namespace platform::ml::ops
