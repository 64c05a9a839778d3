#include "Platform/ML/Kernels/NarrowGemv.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "Platform/ML/Half.h"
#include "Platform/ML/Kernels/Prefetch.h"
#include "Platform/ML/Kernels/Threads.h"
#include "Platform/ML/Kernels/VectorMath.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace platform::ml::kernels {

namespace {

// Bytes per task below which splitting costs more than it gains.
constexpr std::int64_t kBytesPerTask = 1 << 16;

// One element of either matrix type as a float; int8 scales are applied to group sums.
inline float widen(std::uint16_t half) {
  return halfBitsToFloat(half);
}
inline float widen(std::int8_t value) {
  return static_cast<float>(value);
}

// How far ahead rows of n elements `lda` apart are fetched, in elements.
template <class Element>
long aheadOf(int n, long lda) {
  return rowsAhead(n * static_cast<long>(sizeof(Element))) * lda;
}

// The cache lines holding column j of the four rows `ahead` elements after `row` and the three
// after it, once a line.
template <class Element>
inline void fetchAhead(const Element* row, long ahead, long lda, int j) {
  if (j % (kLineBytes / static_cast<int>(sizeof(Element))) != 0) return;
  for (long r = 0; r < 4; ++r) fetch(row, ahead + r * lda + j);
}

// y[i] from row i's sum.
inline void store(float* y, int i, float sum, float beta) {
  y[i] = beta == 0 ? sum : sum + beta * y[i];
}

// Whether elements stand for themselves times their group's scale.
template <class Element>
constexpr bool scaled = std::is_same_v<Element, std::int8_t>;

template <class Element>
using RowsKernel = void (*)(int begin, int end, int n, const Element* a, long lda,
                            const std::uint16_t* scales, long scalesStride, const float* x,
                            float beta, float* y);

void widenBlock(const std::uint16_t* in, float* out, int count) {
  halfToFloat(in, out, static_cast<std::size_t>(count));
}
void widenBlock(const std::int8_t* in, float* out, int count) {
  std::transform(in, in + count, out, [](std::int8_t v) { return static_cast<float>(v); });
}

// Any processor: rows converted a block at a time, then a vectorisable dot product; int8 blocks
// are the scale groups.
template <class Element>
void rowsPortable(int begin, int end, int n, const Element* a, long lda,
                  const std::uint16_t* scales, long scalesStride, const float* x, float beta,
                  float* y) {
  constexpr int kBlock = scaled<Element> ? kInt8Group : 256;
  float row[kBlock];
  for (int i = begin; i < end; ++i) {
    float sum = 0;
    for (int j = 0; j < n; j += kBlock) {
      const int count = std::min(kBlock, n - j);
      widenBlock(a + i * lda + j, row, count);
      const float part = dot(row, x + j, static_cast<std::size_t>(count));
      sum += scaled<Element> ? scaleValue(scales[i * scalesStride + j / kInt8Group]) * part : part;
    }
    store(y, i, sum, beta);
  }
}

// aᵀ·x on any processor: each column summed over the rows in order. Int8 columns are whole
// scale groups from the first on.
template <class Element>
void transposedPortable(int m, int n, const Element* a, long lda, const std::uint16_t* scales,
                        long scalesStride, const float* x, float* y) {
  std::fill(y, y + n, 0.0f);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) {
      float factor = x[i];
      if constexpr (scaled<Element>)
        factor *= scaleValue(scales[i * scalesStride + j / kInt8Group]);
      y[j] += factor * widen(a[i * lda + j]);
    }
}

// Scales from column j on (a group's first), or none for binary16.
inline const std::uint16_t* scaledFrom(const std::uint16_t* scales, int j) {
  return scales ? scales + j / kInt8Group : nullptr;
}

// Σ row[j]·x[j] over the columns from `begin` on (a group's first for int8), each int8 group
// times its scale.
template <class Element>
float tail(const Element* row, const std::uint16_t* rowScales, const float* x, int begin, int n) {
  if constexpr (!scaled<Element>) {
    float sum = 0;
    for (int j = begin; j < n; ++j) sum += widen(row[j]) * x[j];
    return sum;
  } else {
    float sum = 0;
    for (int group = begin; group < n; group += kInt8Group) {
      float part = 0;
      for (int j = group; j < std::min(n, group + kInt8Group); ++j) part += widen(row[j]) * x[j];
      sum += scaleValue(rowScales[group / kInt8Group]) * part;
    }
    return sum;
  }
}

#if defined(__x86_64__)

#define AVX512 __attribute__((target("avx512f,f16c,fma")))
#define AVX2 __attribute__((target("avx2,f16c,fma")))

AVX2 inline __m256 load8(const std::uint16_t* p) {
  return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

AVX2 inline __m256 load8(const std::int8_t* p) {
  return _mm256_cvtepi32_ps(
      _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

AVX2 inline float sumOf(__m256 v) {
  const __m128 half = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  const __m128 quarter = _mm_add_ps(half, _mm_movehl_ps(half, half));
  return _mm_cvtss_f32(_mm_add_ss(quarter, _mm_shuffle_ps(quarter, quarter, 1)));
}

AVX512 inline __m512 load16(const std::uint16_t* p) {
  // Masked forms here and below: the plain ones trip false uninitialised-value warnings in GCC 12.
  return _mm512_maskz_cvtph_ps(0xFFFF, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

AVX512 inline __m512 load16(const std::int8_t* p) {
  return _mm512_maskz_cvtepi32_ps(
      0xFFFF,
      _mm512_maskz_cvtepi8_epi32(0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
}

AVX512 inline float sumOf(__m512 v) {
  const __m256 low = _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xF, _mm512_castps_pd(v), 0));
  const __m256 high = _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xF, _mm512_castps_pd(v), 1));
  return sumOf(_mm256_add_ps(low, high));
}

// binary16 rows: four at a time share each load of x; sixteen columns per step.
AVX512 void rowsAvx512(int begin, int end, int n, const std::uint16_t* a, long lda,
                       const std::uint16_t* /*scales*/, long /*scalesStride*/, const float* x,
                       float beta, float* y) {
  const long ahead = aheadOf<std::uint16_t>(n, lda);
  const int vectorEnd = n / 16 * 16;
  int i = begin;
  for (; i + 4 <= end; i += 4) {
    const std::uint16_t* r0 = a + i * lda;
    const std::uint16_t* r1 = r0 + lda;
    const std::uint16_t* r2 = r1 + lda;
    const std::uint16_t* r3 = r2 + lda;
    __m512 s0 = _mm512_setzero_ps(), s1 = _mm512_setzero_ps(), s2 = _mm512_setzero_ps(),
           s3 = _mm512_setzero_ps();
    for (int j = 0; j < vectorEnd; j += 16) {
      fetchAhead(r0, ahead, lda, j);
      const __m512 xv = _mm512_loadu_ps(x + j);
      s0 = _mm512_fmadd_ps(load16(r0 + j), xv, s0);
      s1 = _mm512_fmadd_ps(load16(r1 + j), xv, s1);
      s2 = _mm512_fmadd_ps(load16(r2 + j), xv, s2);
      s3 = _mm512_fmadd_ps(load16(r3 + j), xv, s3);
    }
    store(y, i, sumOf(s0) + tail(r0, nullptr, x, vectorEnd, n), beta);
    store(y, i + 1, sumOf(s1) + tail(r1, nullptr, x, vectorEnd, n), beta);
    store(y, i + 2, sumOf(s2) + tail(r2, nullptr, x, vectorEnd, n), beta);
    store(y, i + 3, sumOf(s3) + tail(r3, nullptr, x, vectorEnd, n), beta);
  }
  for (; i < end; ++i) {
    const std::uint16_t* row = a + i * lda;
    __m512 s = _mm512_setzero_ps();
    for (int j = 0; j < vectorEnd; j += 16)
      s = _mm512_fmadd_ps(load16(row + j), _mm512_loadu_ps(x + j), s);
    store(y, i, sumOf(s) + tail(row, nullptr, x, vectorEnd, n), beta);
  }
}

// The same with eight columns per step.
AVX2 void rowsAvx2(int begin, int end, int n, const std::uint16_t* a, long lda,
                   const std::uint16_t* /*scales*/, long /*scalesStride*/, const float* x,
                   float beta, float* y) {
  const long ahead = aheadOf<std::uint16_t>(n, lda);
  const int vectorEnd = n / 8 * 8;
  for (int i = begin; i < end; ++i) {
    const std::uint16_t* row = a + i * lda;
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
    int j = 0;
    for (; j + 16 <= vectorEnd; j += 16) {
      if (j % (kLineBytes / static_cast<int>(sizeof(std::uint16_t))) == 0) fetch(row, ahead + j);
      s0 = _mm256_fmadd_ps(load8(row + j), _mm256_loadu_ps(x + j), s0);
      s1 = _mm256_fmadd_ps(load8(row + j + 8), _mm256_loadu_ps(x + j + 8), s1);
    }
    for (; j < vectorEnd; j += 8) s0 = _mm256_fmadd_ps(load8(row + j), _mm256_loadu_ps(x + j), s0);
    store(y, i, sumOf(_mm256_add_ps(s0, s1)) + tail(row, nullptr, x, vectorEnd, n), beta);
  }
}

// sum + rowScales[g] · Σ over group g of row[j]·x[j], with x0 and x1 the group's x.
AVX512 inline __m512 addGroup(const std::int8_t* row, const std::uint16_t* rowScales, int g,
                              __m512 x0, __m512 x1, __m512 sum) {
  const int j = g * kInt8Group;
  const __m512 part = _mm512_fmadd_ps(load16(row + j + 16), x1, _mm512_mul_ps(load16(row + j), x0));
  return _mm512_fmadd_ps(part, _mm512_set1_ps(scaleValue(rowScales[g])), sum);
}

// int8 rows: each group of columns summed on its own, then added times its scale.
AVX512 void rowsAvx512(int begin, int end, int n, const std::int8_t* a, long lda,
                       const std::uint16_t* scales, long scalesStride, const float* x, float beta,
                       float* y) {
  const long ahead = aheadOf<std::int8_t>(n, lda);
  const int groups = n / kInt8Group;
  const int vectorEnd = groups * kInt8Group;
  int i = begin;
  for (; i + 4 <= end; i += 4) {
    const std::int8_t* r[4] = {a + i * lda, a + (i + 1) * lda, a + (i + 2) * lda,
                               a + (i + 3) * lda};
    const std::uint16_t* c[4] = {scales + i * scalesStride, scales + (i + 1) * scalesStride,
                                 scales + (i + 2) * scalesStride, scales + (i + 3) * scalesStride};
    __m512 s0 = _mm512_setzero_ps(), s1 = _mm512_setzero_ps(), s2 = _mm512_setzero_ps(),
           s3 = _mm512_setzero_ps();
    for (int g = 0; g < groups; ++g) {
      fetchAhead(r[0], ahead, lda, g * kInt8Group);
      const __m512 x0 = _mm512_loadu_ps(x + g * kInt8Group);
      const __m512 x1 = _mm512_loadu_ps(x + g * kInt8Group + 16);
      s0 = addGroup(r[0], c[0], g, x0, x1, s0);
      s1 = addGroup(r[1], c[1], g, x0, x1, s1);
      s2 = addGroup(r[2], c[2], g, x0, x1, s2);
      s3 = addGroup(r[3], c[3], g, x0, x1, s3);
    }
    const __m512 sums[4] = {s0, s1, s2, s3};
    for (int k = 0; k < 4; ++k)
      store(y, i + k, sumOf(sums[k]) + tail(r[k], c[k], x, vectorEnd, n), beta);
  }
  for (; i < end; ++i) {
    const std::int8_t* row = a + i * lda;
    const std::uint16_t* rowScales = scales + i * scalesStride;
    __m512 s = _mm512_setzero_ps();
    for (int g = 0; g < groups; ++g)
      s = addGroup(row, rowScales, g, _mm512_loadu_ps(x + g * kInt8Group),
                   _mm512_loadu_ps(x + g * kInt8Group + 16), s);
    store(y, i, sumOf(s) + tail(row, rowScales, x, vectorEnd, n), beta);
  }
}

AVX2 void rowsAvx2(int begin, int end, int n, const std::int8_t* a, long lda,
                   const std::uint16_t* scales, long scalesStride, const float* x, float beta,
                   float* y) {
  const long ahead = aheadOf<std::int8_t>(n, lda);
  const int groups = n / kInt8Group;
  const int vectorEnd = groups * kInt8Group;
  for (int i = begin; i < end; ++i) {
    const std::int8_t* row = a + i * lda;
    const std::uint16_t* rowScales = scales + i * scalesStride;
    __m256 s = _mm256_setzero_ps();
    for (int j = 0; j < vectorEnd; j += kInt8Group) {
      if (j % kLineBytes == 0) fetch(row, ahead + j);
      __m256 p0 = _mm256_mul_ps(load8(row + j), _mm256_loadu_ps(x + j));
      __m256 p1 = _mm256_mul_ps(load8(row + j + 8), _mm256_loadu_ps(x + j + 8));
      p0 = _mm256_fmadd_ps(load8(row + j + 16), _mm256_loadu_ps(x + j + 16), p0);
      p1 = _mm256_fmadd_ps(load8(row + j + 24), _mm256_loadu_ps(x + j + 24), p1);
      s = _mm256_fmadd_ps(_mm256_add_ps(p0, p1),
                          _mm256_set1_ps(scaleValue(rowScales[j / kInt8Group])), s);
    }
    store(y, i, sumOf(s) + tail(row, rowScales, x, vectorEnd, n), beta);
  }
}

// aᵀ·x for rows no wider than the registers hold: `Lanes` vectors of columns stay in registers
// while the rows go by, each row's part fetched a few rows ahead (a row's part may be only a line
// or two of memory pages).
template <int Lanes, class Element>
AVX512 void transposedBlockAvx512(int m, int column, const Element* a, long lda,
                                  const std::uint16_t* scales, long scalesStride, long ahead,
                                  const float* x, float* y) {
  __m512 s[Lanes];
  for (auto& lane : s) lane = _mm512_setzero_ps();
  for (int i = 0; i < m; ++i) {
    const Element* row = a + i * lda + column;
    for (int k = 0; k < Lanes * 16; k += kLineBytes / static_cast<int>(sizeof(Element)))
      fetch(row, ahead + k);
    const __m512 xi = _mm512_set1_ps(x[i]);
#pragma GCC unroll 16
    for (int k = 0; k < Lanes; ++k) {
      __m512 factor = xi;
      if constexpr (scaled<Element>)
        factor = _mm512_mul_ps(
            xi,
            _mm512_set1_ps(scaleValue(scales[i * scalesStride + (column + 16 * k) / kInt8Group])));
      s[k] = _mm512_fmadd_ps(factor, load16(row + 16 * k), s[k]);
    }
  }
  for (int k = 0; k < Lanes; ++k) _mm512_storeu_ps(y + column + 16 * k, s[k]);
}

// aᵀ·x for rows wider than the registers hold: each row read once, in order, and added into y
// (which stays in the first-level cache), so that the processor's own prefetching follows the
// matrix as one stream. The products and their order are those of the register blocks.
template <class Element>
AVX512 void transposedStreamAvx512(int m, int n, const Element* a, long lda,
                                   const std::uint16_t* scales, long scalesStride, const float* x,
                                   float* y) {
  const int vectorEnd = n / kInt8Group * kInt8Group;
  std::fill(y, y + n, 0.0f);
  for (int i = 0; i < m; ++i) {
    const Element* row = a + i * lda;
    const __m512 xi = _mm512_set1_ps(x[i]);
    for (int j = 0; j < vectorEnd; j += kInt8Group) {
      __m512 factor = xi;
      if constexpr (scaled<Element>)
        factor = _mm512_mul_ps(
            xi, _mm512_set1_ps(scaleValue(scales[i * scalesStride + j / kInt8Group])));
      _mm512_storeu_ps(y + j, _mm512_fmadd_ps(factor, load16(row + j), _mm512_loadu_ps(y + j)));
      _mm512_storeu_ps(y + j + 16,
                       _mm512_fmadd_ps(factor, load16(row + j + 16), _mm512_loadu_ps(y + j + 16)));
    }
  }
  if (vectorEnd < n)
    transposedPortable(m, n - vectorEnd, a + vectorEnd, lda, scaledFrom(scales, vectorEnd),
                       scalesStride, x, y + vectorEnd);
}

template <class Element>
AVX512 void transposedAvx512(int m, int n, const Element* a, long lda, const std::uint16_t* scales,
                             long scalesStride, const float* x, float* y) {
  if (n > 16 * 16)  // wider than the widest register block
    return transposedStreamAvx512(m, n, a, lda, scales, scalesStride, x, y);
  const long ahead = aheadOf<Element>(n, lda);
  int j = 0;
  for (; j + 256 <= n; j += 256)
    transposedBlockAvx512<16>(m, j, a, lda, scales, scalesStride, ahead, x, y);
  for (; j + 64 <= n; j += 64)
    transposedBlockAvx512<4>(m, j, a, lda, scales, scalesStride, ahead, x, y);
  for (; j + 16 <= n; j += 16)
    transposedBlockAvx512<1>(m, j, a, lda, scales, scalesStride, ahead, x, y);
  if (j < n)
    transposedPortable(m, n - j, a + j, lda, scaledFrom(scales, j), scalesStride, x, y + j);
}

template <int Lanes, class Element>
AVX2 void transposedBlockAvx2(int m, int column, const Element* a, long lda,
                              const std::uint16_t* scales, long scalesStride, long ahead,
                              const float* x, float* y) {
  __m256 s[Lanes];
  for (auto& lane : s) lane = _mm256_setzero_ps();
  for (int i = 0; i < m; ++i) {
    const Element* row = a + i * lda + column;
    for (int k = 0; k < Lanes * 8; k += kLineBytes / static_cast<int>(sizeof(Element)))
      fetch(row, ahead + k);
    const __m256 xi = _mm256_set1_ps(x[i]);
#pragma GCC unroll 16
    for (int k = 0; k < Lanes; ++k) {
      __m256 factor = xi;
      if constexpr (scaled<Element>)
        factor = _mm256_mul_ps(
            xi,
            _mm256_set1_ps(scaleValue(scales[i * scalesStride + (column + 8 * k) / kInt8Group])));
      s[k] = _mm256_fmadd_ps(factor, load8(row + 8 * k), s[k]);
    }
  }
  for (int k = 0; k < Lanes; ++k) _mm256_storeu_ps(y + column + 8 * k, s[k]);
}

template <class Element>
AVX2 void transposedStreamAvx2(int m, int n, const Element* a, long lda,
                               const std::uint16_t* scales, long scalesStride, const float* x,
                               float* y) {
  const int vectorEnd = n / kInt8Group * kInt8Group;
  std::fill(y, y + n, 0.0f);
  for (int i = 0; i < m; ++i) {
    const Element* row = a + i * lda;
    const __m256 xi = _mm256_set1_ps(x[i]);
    for (int j = 0; j < vectorEnd; j += kInt8Group) {
      __m256 factor = xi;
      if constexpr (scaled<Element>)
        factor = _mm256_mul_ps(
            xi, _mm256_set1_ps(scaleValue(scales[i * scalesStride + j / kInt8Group])));
      for (int k = j; k < j + kInt8Group; k += 8)
        _mm256_storeu_ps(y + k, _mm256_fmadd_ps(factor, load8(row + k), _mm256_loadu_ps(y + k)));
    }
  }
  if (vectorEnd < n)
    transposedPortable(m, n - vectorEnd, a + vectorEnd, lda, scaledFrom(scales, vectorEnd),
                       scalesStride, x, y + vectorEnd);
}

template <class Element>
AVX2 void transposedAvx2(int m, int n, const Element* a, long lda, const std::uint16_t* scales,
                         long scalesStride, const float* x, float* y) {
  if (n > 8 * 8)  // wider than the widest register block
    return transposedStreamAvx2(m, n, a, lda, scales, scalesStride, x, y);
  const long ahead = aheadOf<Element>(n, lda);
  int j = 0;
  for (; j + 64 <= n; j += 64)
    transposedBlockAvx2<8>(m, j, a, lda, scales, scalesStride, ahead, x, y);
  for (; j + 8 <= n; j += 8)
    transposedBlockAvx2<1>(m, j, a, lda, scales, scalesStride, ahead, x, y);
  if (j < n)
    transposedPortable(m, n - j, a + j, lda, scaledFrom(scales, j), scalesStride, x, y + j);
}

#undef AVX512
#undef AVX2

#endif

template <class Element>
RowsKernel<Element> rowsKernel(GemvKernel kernel) {
  switch (kernel) {
#if defined(__x86_64__)
    case GemvKernel::avx512:
      return rowsAvx512;
    case GemvKernel::avx2:
      return rowsAvx2;
#endif
    default:
      return rowsPortable<Element>;
  }
}

template <class Element>
using TransposedKernel = void (*)(int m, int n, const Element* a, long lda,
                                  const std::uint16_t* scales, long scalesStride, const float* x,
                                  float* y);

template <class Element>
TransposedKernel<Element> transposedKernel(GemvKernel kernel) {
  switch (kernel) {
#if defined(__x86_64__)
    case GemvKernel::avx512:
      return transposedAvx512<Element>;
    case GemvKernel::avx2:
      return transposedAvx2<Element>;
#endif
    default:
      return transposedPortable<Element>;
  }
}

GemvKernel bestKernel() {
  for (auto kernel : {GemvKernel::avx512, GemvKernel::avx2})
    if (isAvailable(kernel)) return kernel;
  return GemvKernel::portable;
}

template <class Element>
void narrowGemv(GemvKernel kernel, int m, int n, const Element* a, long lda,
                const std::uint16_t* scales, long scalesStride, const float* x, float beta,
                float* y) {
  const RowsKernel<Element> rows = rowsKernel<Element>(kernel);
  // Tasks of whole groups of four rows, so every row is summed the same way.
  const std::int64_t groups = (m + 3) / 4;
  const std::int64_t groupsPerTask = std::max<std::int64_t>(
      1, kBytesPerTask / (4 * static_cast<std::int64_t>(sizeof(Element)) * std::max(n, 1)));
  parallelFor(groups, groupsPerTask, [&](std::int64_t begin, std::int64_t end) {
    rows(static_cast<int>(begin * 4), static_cast<int>(std::min<std::int64_t>(end * 4, m)), n, a,
         lda, scales, scalesStride, x, beta, y);
  });
}

}  // namespace

bool isAvailable(GemvKernel kernel) {
  switch (kernel) {
#if defined(__x86_64__)
    case GemvKernel::avx512:
      return __builtin_cpu_supports("avx512f");
    case GemvKernel::avx2:
      return __builtin_cpu_supports("avx2") && cpuHasF16c() && __builtin_cpu_supports("fma");
#endif
    case GemvKernel::portable:
      return true;
    default:
      return false;
  }
}

void gemvHalf(int m, int n, const std::uint16_t* a, long lda, const float* x, float beta,
              float* y) {
  static const GemvKernel best = bestKernel();
  narrowGemv(best, m, n, a, lda, nullptr, 0, x, beta, y);
}

void gemvHalf(GemvKernel kernel, int m, int n, const std::uint16_t* a, long lda, const float* x,
              float beta, float* y) {
  narrowGemv(kernel, m, n, a, lda, nullptr, 0, x, beta, y);
}

void gemvInt8(int m, int n, const std::int8_t* a, long lda, const std::uint16_t* scales,
              long scalesStride, const float* x, float beta, float* y) {
  static const GemvKernel best = bestKernel();
  narrowGemv(best, m, n, a, lda, scales, scalesStride, x, beta, y);
}

void gemvInt8(GemvKernel kernel, int m, int n, const std::int8_t* a, long lda,
              const std::uint16_t* scales, long scalesStride, const float* x, float beta,
              float* y) {
  narrowGemv(kernel, m, n, a, lda, scales, scalesStride, x, beta, y);
}

void gemvHalfTransposed(int m, int n, const std::uint16_t* a, long lda, const float* x, float* y) {
  static const GemvKernel best = bestKernel();
  transposedKernel<std::uint16_t>(best)(m, n, a, lda, nullptr, 0, x, y);
}

void gemvHalfTransposed(GemvKernel kernel, int m, int n, const std::uint16_t* a, long lda,
                        const float* x, float* y) {
  transposedKernel<std::uint16_t>(kernel)(m, n, a, lda, nullptr, 0, x, y);
}

void gemvInt8Transposed(int m, int n, const std::int8_t* a, long lda, const std::uint16_t* scales,
                        long scalesStride, const float* x, float* y) {
  static const GemvKernel best = bestKernel();
  transposedKernel<std::int8_t>(best)(m, n, a, lda, scales, scalesStride, x, y);
}

void gemvInt8Transposed(GemvKernel kernel, int m, int n, const std::int8_t* a, long lda,
                        const std::uint16_t* scales, long scalesStride, const float* x, float* y) {
  transposedKernel<std::int8_t>(kernel)(m, n, a, lda, scales, scalesStride, x, y);
}

}  // namespace platform::ml::kernels
