#include "Platform/ML/Ops/SelfAttention.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Platform/ML/Kernels/Bf16Matmul.h"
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

void SelfAttention::applyBf16(const std::uint16_t* heads, int length, float* out) const {
  const int headSize = width / this->heads;
  const float scale = 1.0f / std::sqrt(static_cast<float>(headSize));
  const int blocks = (length + kBlockRows - 1) / kBlockRows;
  // Every block of queries has kBlockRows rows (the last one's padded), so that each product has
  // one shape; the keys are read as given, transposed.
  const auto& scores = kernels::Bf16Matmul::of(kBlockRows, headSize, length,
                                               kernels::Bf16Weights::columnsMajor, scale);
  const auto& values =
      kernels::Bf16Matmul::of(kBlockRows, length, headSize, kernels::Bf16Weights::depthMajor);
  const auto headAt = [&](int index) {
    return heads + static_cast<long>(index) * length * headSize;
  };
  kernels::parallelFor(
      static_cast<std::int64_t>(this->heads) * blocks, /*grain=*/1,
      [&](std::int64_t begin, std::int64_t end) {
        thread_local kernels::FloatBuffer weights, attended;
        thread_local std::vector<std::uint16_t> queries, probabilities;
        weights.resize(static_cast<std::size_t>(kBlockRows) * length);
        probabilities.resize(weights.size());
        attended.resize(static_cast<std::size_t>(kBlockRows) * headSize);
        for (std::int64_t task = begin; task < end; ++task) {
          const int head = static_cast<int>(task / blocks);
          const int first = static_cast<int>(task % blocks) * kBlockRows;
          const int rows = std::min(kBlockRows, length - first);
          const std::uint16_t* q = headAt(head) + static_cast<long>(first) * headSize;
          if (rows < kBlockRows) {
            queries.assign(static_cast<std::size_t>(kBlockRows) * headSize, 0);
            std::copy(q, q + static_cast<long>(rows) * headSize, queries.begin());
            q = queries.data();
          }
          scores.run(q, headAt(this->heads + head), weights.data());
          for (int r = 0; r < rows; ++r)
            kernels::softmaxRow(weights.data() + static_cast<long>(r) * length, length);
          // The padded rows' weights are rounded too: their results are not kept.
          kernels::floatToBf16(weights.data(), probabilities.data(), weights.size());
          values.run(probabilities.data(), headAt(2 * this->heads + head), attended.data());
          for (int r = 0; r < rows; ++r)
            std::copy_n(attended.data() + static_cast<long>(r) * headSize, headSize,
                        out + static_cast<long>(first + r) * width + head * headSize);
        }
      });
}

}  // namespace platform::ml::ops
