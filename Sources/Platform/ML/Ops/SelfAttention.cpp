#include "Platform/ML/Ops/SelfAttention.h"

#include <cmath>

#include "Platform/ML/Kernels/Blas.h"
#include "Platform/ML/Kernels/Threads.h"
#include "Platform/ML/Kernels/VectorMath.h"

namespace platform::ml::ops {

using kernels::Transpose;

void SelfAttention::apply(const float* qkv, int length, float* out) const {
  const int headSize = width / heads;
  const int stride = 3 * width;
  const float scale = 1.0f / std::sqrt(static_cast<float>(headSize));
  std::vector<float> scores(static_cast<std::size_t>(length) * length);
  for (int h = 0; h < heads; ++h) {
    const float* q = qkv + h * headSize;
    const float* k = q + width;
    const float* v = q + 2 * width;
    kernels::gemm(Transpose::no, Transpose::yes, length, length, headSize, scale, q, stride, k, stride, 0,
                  scores.data(), length);
    kernels::parallelFor(length, /*grain=*/16, [&](std::int64_t begin, std::int64_t end) {
      for (std::int64_t r = begin; r < end; ++r) kernels::softmaxRow(scores.data() + r * length, length);
    });
    kernels::gemm(Transpose::no, Transpose::no, length, headSize, length, 1, scores.data(), length, v, stride,
                  0, out + h * headSize, width);
  }
}

}  // namespace platform::ml::ops
