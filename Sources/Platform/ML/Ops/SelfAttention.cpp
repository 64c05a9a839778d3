#include "Platform/ML/Ops/SelfAttention.h"

#include <algorithm>
#include <cmath>

#include "Platform/ML/Kernels/Blas.h"
#include "Platform/ML/Kernels/FloatBuffer.h"
#include "Platform/ML/Kernels/Threads.h"
#include "Platform/ML/Kernels/VectorMath.h"

namespace platform::ml::ops {

namespace {

using kernels::Transpose;

// Queries per task: their scores against 1500 keys take 768 KB, within a core's cache.
constexpr int kBlockRows = 128;

}  // namespace

void SelfAttention::apply(const float* qkv, int length, float* out) const {
  const int headSize = width / heads;
  const int stride = 3 * width;
  const float scale = 1.0f / std::sqrt(static_cast<float>(headSize));
  const int blocks = (length + kBlockRows - 1) / kBlockRows;
  kernels::parallelFor(
      static_cast<std::int64_t>(heads) * blocks, /*grain=*/1,
      [&](std::int64_t begin, std::int64_t end) {
        // Kept by each thread: a fresh block of this size each time would be mapped anew and
        // faulted in page by page.
        thread_local kernels::FloatBuffer scores;
        scores.resize(static_cast<std::size_t>(kBlockRows) * length);
        for (std::int64_t task = begin; task < end; ++task) {
          const int head = static_cast<int>(task / blocks);
          const int first = static_cast<int>(task % blocks) * kBlockRows;
          const int rows = std::min(kBlockRows, length - first);
          const float* q = qkv + static_cast<long>(first) * stride + head * headSize;
          const float* k = qkv + width + head * headSize;
          const float* v = qkv + 2 * width + head * headSize;
          kernels::gemm(Transpose::no, Transpose::yes, rows, length, headSize, scale, q, stride, k,
                        stride, 0, scores.data(), length);
          for (int r = 0; r < rows; ++r)
            kernels::softmaxRow(scores.data() + static_cast<long>(r) * length, length);
          kernels::gemm(Transpose::no, Transpose::no, rows, headSize, length, 1, scores.data(),
                        length, v, stride, 0,
                        out + static_cast<long>(first) * width + head * headSize, width);
        }
      });
}

}  // namespace platform::ml::ops
