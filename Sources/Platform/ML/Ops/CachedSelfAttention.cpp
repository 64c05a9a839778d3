#include "Platform/ML/Ops/CachedSelfAttention.h"

#include <algorithm>
#include <cmath>

#include "Platform/ML/Kernels/Blas.h"
#include "Platform/ML/Kernels/VectorMath.h"

namespace platform::ml::ops {

namespace {

// The attended columns of cache rows [first, end), as floats, with `fresh` (from channel `first`
// on) in the update column. Columns that are not attended are never read, so whatever they hold
// cannot leak in.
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
    if (columns.update >= 0) target[columns.update] = fresh[c - first];
  }
}

}  // namespace

void CachedSelfAttention::prepare(const CacheColumns& columns, Scratch& s) const {
  const auto n = columns.attended.size();
  s.keys.resize(static_cast<std::size_t>(width) * n);
  s.values.resize(static_cast<std::size_t>(width) * n);
  s.scores.resize(static_cast<std::size_t>(heads) * n);
}

void CachedSelfAttention::applyHead(int h, const float* q, const float* k, const float* v,
                                    const std::uint16_t* keys, const std::uint16_t* values,
                                    long rowStride, const CacheColumns& columns, Scratch& s,
                                    float* out) const {
  const int headSize = width / heads;
  const int n = static_cast<int>(columns.attended.size());
  if (n == 0) {
    std::fill(out, out + headSize, 0.0f);
    return;
  }
  const int first = h * headSize;
  gather(keys, rowStride, k, first, first + headSize, columns, s.keys.data());
  gather(values, rowStride, v, first, first + headSize, columns, s.values.data());
  const long offset = static_cast<long>(first) * n;
  float* scores = s.scores.data() + static_cast<long>(h) * n;
  std::copy(columns.bias.begin(), columns.bias.end(), scores);
  const float scale = 1.0f / std::sqrt(static_cast<float>(headSize));
  kernels::gemv(kernels::Transpose::yes, headSize, n, scale, s.keys.data() + offset, n, q, 1,
                scores);
  kernels::softmaxRow(scores, n);
  kernels::gemv(kernels::Transpose::no, headSize, n, 1, s.values.data() + offset, n, scores, 0,
                out);
}

}  // namespace platform::ml::ops
