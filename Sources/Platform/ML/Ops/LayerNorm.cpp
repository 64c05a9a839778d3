/*
 * Normalises each row of a [rows, size] float matrix with the borrowed gamma and beta, spreading
 * rows over threads with a grain of 64. The second apply either forwards to the float path or
 * normalises each row into a per-thread float buffer, then rounds it to bfloat16 in the output.
 */
#include "Platform/ML/Ops/LayerNorm.h"

#include <cstdint>

#include "Platform/ML/Kernels/FloatBuffer.h"
#include "Platform/ML/Kernels/Threads.h"
#include "Platform/ML/Kernels/VectorMath.h"

namespace platform::ml::ops {

namespace {

constexpr float kEpsilon = 1e-5f;

}  // namespace

void LayerNorm::apply(const float* x, int rows, float* y) const {
  kernels::parallelFor(rows, /*grain=*/64, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t r = begin; r < end; ++r)
      kernels::layerNormRow(x + r * size, gamma, beta, size, kEpsilon, y + r * size);
  });
}

void LayerNorm::apply(const float* x, int rows, kernels::DnnlType type, void* y) const {
  // Every type other than f32 is written as 16-bit values, so y must hold rows·size of them.
  if (type == kernels::DnnlType::f32) return apply(x, rows, static_cast<float*>(y));
  auto* out = static_cast<std::uint16_t*>(y);
  kernels::parallelFor(rows, /*grain=*/64, [&](std::int64_t begin, std::int64_t end) {
    // A row normalised in the cache and rounded from there.
    thread_local kernels::FloatBuffer row;
    // The thread_local buffer persists across calls and is only resized, so each thread keeps one
    // row of scratch instead of allocating one per row.
    row.resize(static_cast<std::size_t>(size));
    for (std::int64_t r = begin; r < end; ++r) {
      kernels::layerNormRow(x + r * size, gamma, beta, size, kEpsilon, row.data());
      kernels::floatToBf16(row.data(), out + r * size, static_cast<std::size_t>(size));
    }
  });
}

}  // namespace platform::ml::ops
