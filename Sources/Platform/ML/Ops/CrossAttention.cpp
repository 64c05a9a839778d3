#include "Platform/ML/Ops/CrossAttention.h"

#include <cmath>

#include "Platform/ML/Kernels/Blas.h"
#include "Platform/ML/Kernels/Threads.h"
#include "Platform/ML/Kernels/VectorMath.h"

namespace platform::ml::ops {

void CrossAttention::apply(const float* q, const float* keysValues, int length,
                           float* probabilities, float* out) const {
  const int headSize = width / heads;
  const float scale = 1.0f / std::sqrt(static_cast<float>(headSize));
  kernels::parallelFor(heads, /*grain=*/1, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t h = begin; h < end; ++h) {
      const long offset = h * headSize;
      float* p = probabilities + h * length;
      kernels::gemv(kernels::Transpose::no, length, headSize, scale, keysValues + offset, 2 * width,
                    q + offset, 0, p);
      kernels::softmaxRow(p, length);
      kernels::gemv(kernels::Transpose::yes, length, headSize, 1, keysValues + width + offset,
                    2 * width, p, 0, out + offset);
    }
  });
}

}  // namespace platform::ml::ops
