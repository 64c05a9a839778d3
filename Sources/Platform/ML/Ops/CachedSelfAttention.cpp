#include "Platform/ML/Ops/CachedSelfAttention.h"

#include <algorithm>
#include <cmath>

#include "Platform/ML/Kernels/Blas.h"
#include "Platform/ML/Kernels/Threads.h"
#include "Platform/ML/Kernels/VectorMath.h"

namespace platform::ml::ops {

namespace {

// The attended columns of cache rows [first, end), as floats, with `fresh` in the update column.
// Columns that are not attended are never read, so whatever they hold cannot leak in.
void gather(const std::uint16_t* cache, long rowStride, const float* fresh, int first, int end,
            const CacheColumns& columns, float* out) {
  const int n = static_cast<int>(columns.attended.size());
  const int span = n == 0 ? 0 : columns.attended.back() + 1;
  thread_local std::vector<float> row;
  row.resize(span);
  for (int c = first; c < end; ++c) {
    float* target = out + static_cast<long>(c) * n;
    if (columns.leading) {
      kernels::halfToFloat(cache + c * rowStride, target, n);
    } else {
      kernels::halfToFloat(cache + c * rowStride, row.data(), span);
      for (int j = 0; j < n; ++j) target[j] = row[columns.attended[j]];
    }
    if (columns.update >= 0) target[columns.update] = fresh[c];
  }
}

}  // namespace

void CachedSelfAttention::apply(const float* q, const float* k, const float* v,
                                const std::uint16_t* keys, const std::uint16_t* values,
                                long rowStride, const CacheColumns& columns, Scratch& s,
                                float* out) const {
  const int n = static_cast<int>(columns.attended.size());
  if (n == 0) {
    std::fill(out, out + width, 0.0f);
    return;
  }
  const int headSize = width / heads;
  s.keys.resize(static_cast<std::size_t>(width) * n);
  s.values.resize(static_cast<std::size_t>(width) * n);
  s.scores.resize(static_cast<std::size_t>(heads) * n);
  const float scale = 1.0f / std::sqrt(static_cast<float>(headSize));
  // A head's work is widening its n·headSize keys and values, then two products of that size; a
  // thread gets at least 64 K of these.
  const std::int64_t headsPerThread = std::max<std::int64_t>(1, (1 << 16) / (4L * n * headSize));
  kernels::parallelFor(heads, headsPerThread, [&](std::int64_t begin, std::int64_t end) {
    const int first = static_cast<int>(begin) * headSize, last = static_cast<int>(end) * headSize;
    gather(keys, rowStride, k, first, last, columns, s.keys.data());
    gather(values, rowStride, v, first, last, columns, s.values.data());
    for (std::int64_t h = begin; h < end; ++h) {
      const long offset = h * headSize;
      float* scores = s.scores.data() + h * n;
      std::copy(columns.bias.begin(), columns.bias.end(), scores);
      kernels::gemv(kernels::Transpose::yes, headSize, n, scale, s.keys.data() + offset * n, n,
                    q + offset, 1, scores);
      kernels::softmaxRow(scores, n);
      kernels::gemv(kernels::Transpose::no, headSize, n, 1, s.values.data() + offset * n, n, scores,
                    0, out + offset);
    }
  });
}

}  // namespace platform::ml::ops
