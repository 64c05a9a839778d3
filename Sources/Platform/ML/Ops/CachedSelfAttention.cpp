#include "Platform/ML/Ops/CachedSelfAttention.h"

#include <algorithm>
#include <cmath>

#include "Platform/ML/Kernels/NarrowGemv.h"
#include "Platform/ML/Kernels/VectorMath.h"

namespace platform::ml::ops {

void CachedSelfAttention::prepare(const CacheColumns& columns, Scratch& s) const {
  s.scores.resize(static_cast<std::size_t>(heads) * columns.attended.size());
}

// The cache is read where it lies, a run of columns at a time, so that the update column and the
// columns not attended are never read: whatever they hold cannot leak in.
void CachedSelfAttention::applyHead(int h, const float* q, const float* k, const float* v,
                                    const std::uint16_t* keys, const std::uint16_t* values,
                                    long rowStride, const CacheColumns& columns, Scratch& s,
                                    float* out) const {
  const int headSize = width / heads;
  const int n = static_cast<int>(columns.attended.size());
  std::fill(out, out + headSize, 0.0f);
  if (n == 0) return;
  const long headRows = static_cast<long>(h) * headSize * rowStride;
  float* scores = s.scores.data() + static_cast<long>(h) * n;
  for (const auto& run : columns.runs)
    kernels::gemvHalfTransposed(headSize, run.length, keys + headRows + run.column, rowStride, q,
                                scores + run.index);
  if (columns.update >= 0)
    scores[columns.update] = kernels::dot(q, k, static_cast<std::size_t>(headSize));
  const float scale = 1.0f / std::sqrt(static_cast<float>(headSize));
  for (int j = 0; j < n; ++j) scores[j] = scores[j] * scale + columns.bias[j];
  kernels::softmaxRow(scores, n);
  for (const auto& run : columns.runs)
    kernels::gemvHalf(headSize, run.length, values + headRows + run.column, rowStride,
                      scores + run.index, 1, out);
  if (columns.update >= 0)
    kernels::axpy(scores[columns.update], v, out, static_cast<std::size_t>(headSize));
}

}  // namespace platform::ml::ops
