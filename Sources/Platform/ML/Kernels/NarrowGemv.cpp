#include "Platform/ML/Kernels/NarrowGemv.h"

#include <algorithm>
#include <cstdint>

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

constexpr int kLineElements = kLineBytes / static_cast<int>(sizeof(std::uint16_t));

// How far ahead a matrix read as one stream is asked for, in elements: the processor's own
// prefetching alone leaves one core a tenth below the memory's speed.
constexpr long kStreamAhead = 16384 / sizeof(std::uint16_t);

// How far ahead rows of n elements `lda` apart are fetched, in elements.
long aheadOf(int n, long lda) {
  return rowsAhead(n * static_cast<long>(sizeof(std::uint16_t))) * lda;
}

// The cache lines holding column j of the four rows `ahead` elements after `row` and the three
// after it, once a line.
inline void fetchAhead(const std::uint16_t* row, long ahead, long lda, int j) {
  if (j % kLineElements != 0) return;
  for (long r = 0; r < 4; ++r) fetch(row, ahead + r * lda + j);
}

// y[i] from row i's sum.
inline void store(float* y, int i, float sum, float beta) {
  y[i] = beta == 0 ? sum : sum + beta * y[i];
}

using RowsKernel = void (*)(int begin, int end, int n, const std::uint16_t* a, long lda,
                            const float* x, float beta, float* y);

// Any processor: rows converted a block at a time, then a vectorisable dot product.
void rowsPortable(int begin, int end, int n, const std::uint16_t* a, long lda, const float* x,
                  float beta, float* y) {
  constexpr int kBlock = 256;
  float row[kBlock];
  for (int i = begin; i < end; ++i) {
    float sum = 0;
    for (int j = 0; j < n; j += kBlock) {
      const int count = std::min(kBlock, n - j);
      halfToFloat(a + i * lda + j, row, static_cast<std::size_t>(count));
      sum += dot(row, x + j, static_cast<std::size_t>(count));
    }
    store(y, i, sum, beta);
  }
}

// aᵀ·x on any processor: each column summed over the rows in order.
void transposedPortable(int m, int n, const std::uint16_t* a, long lda, const float* x, float* y) {
  std::fill(y, y + n, 0.0f);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) y[j] += x[i] * halfBitsToFloat(a[i * lda + j]);
}

// Σ row[j]·x[j] over the columns from `begin` on.
float tail(const std::uint16_t* row, const float* x, int begin, int n) {
  float sum = 0;
  for (int j = begin; j < n; ++j) sum += halfBitsToFloat(row[j]) * x[j];
  return sum;
}

#if defined(__x86_64__)

#define AVX512 __attribute__((target("avx512f,f16c,fma")))
#define AVX2 __attribute__((target("avx2,f16c,fma")))

AVX2 inline __m256 load8(const std::uint16_t* p) {
  return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

AVX2 inline float sumOf(__m256 v) {
  const __m128 half = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  const __m128 quarter = _mm_add_ps(half, _mm_movehl_ps(half, half));
  return _mm_cvtss_f32(_mm_add_ss(quarter, _mm_shuffle_ps(quarter, quarter, 1)));
}

AVX512 inline __m512 load16(const std::uint16_t* p) {
  // Masked form: the plain one trips false uninitialised-value warnings in GCC 12.
  return _mm512_maskz_cvtph_ps(0xFFFF, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

AVX512 inline float sumOf(__m512 v) {
  const __m256 low = _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xF, _mm512_castps_pd(v), 0));
  const __m256 high = _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xF, _mm512_castps_pd(v), 1));
  return sumOf(_mm256_add_ps(low, high));
}

// Four rows at a time share each load of x; sixteen columns per step.
AVX512 void rowsAvx512(int begin, int end, int n, const std::uint16_t* a, long lda, const float* x,
                       float beta, float* y) {
  const long ahead = aheadOf(n, lda);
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
    store(y, i, sumOf(s0) + tail(r0, x, vectorEnd, n), beta);
    store(y, i + 1, sumOf(s1) + tail(r1, x, vectorEnd, n), beta);
    store(y, i + 2, sumOf(s2) + tail(r2, x, vectorEnd, n), beta);
    store(y, i + 3, sumOf(s3) + tail(r3, x, vectorEnd, n), beta);
  }
  for (; i < end; ++i) {
    const std::uint16_t* row = a + i * lda;
    __m512 s = _mm512_setzero_ps();
    for (int j = 0; j < vectorEnd; j += 16)
      s = _mm512_fmadd_ps(load16(row + j), _mm512_loadu_ps(x + j), s);
    store(y, i, sumOf(s) + tail(row, x, vectorEnd, n), beta);
  }
}

// The same with eight columns per step.
AVX2 void rowsAvx2(int begin, int end, int n, const std::uint16_t* a, long lda, const float* x,
                   float beta, float* y) {
  const long ahead = aheadOf(n, lda);
  const int vectorEnd = n / 8 * 8;
  for (int i = begin; i < end; ++i) {
    const std::uint16_t* row = a + i * lda;
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
    int j = 0;
    for (; j + 16 <= vectorEnd; j += 16) {
      if (j % kLineElements == 0) fetch(row, ahead + j);
      s0 = _mm256_fmadd_ps(load8(row + j), _mm256_loadu_ps(x + j), s0);
      s1 = _mm256_fmadd_ps(load8(row + j + 8), _mm256_loadu_ps(x + j + 8), s1);
    }
    for (; j < vectorEnd; j += 8) s0 = _mm256_fmadd_ps(load8(row + j), _mm256_loadu_ps(x + j), s0);
    store(y, i, sumOf(_mm256_add_ps(s0, s1)) + tail(row, x, vectorEnd, n), beta);
  }
}

// aᵀ·x for rows no wider than the registers hold: `Lanes` vectors of columns stay in registers
// while the rows go by, each row's part fetched a few rows ahead (a row's part may be only a line
// or two of memory pages).
template <int Lanes>
AVX512 void transposedBlockAvx512(int m, int column, const std::uint16_t* a, long lda, long ahead,
                                  const float* x, float* y) {
  __m512 s[Lanes];
  for (auto& lane : s) lane = _mm512_setzero_ps();
  for (int i = 0; i < m; ++i) {
    const std::uint16_t* row = a + i * lda + column;
    for (int k = 0; k < Lanes * 16; k += kLineElements) fetch(row, ahead + k);
    const __m512 xi = _mm512_set1_ps(x[i]);
#pragma GCC unroll 16
    for (int k = 0; k < Lanes; ++k) s[k] = _mm512_fmadd_ps(xi, load16(row + 16 * k), s[k]);
  }
  for (int k = 0; k < Lanes; ++k) _mm512_storeu_ps(y + column + 16 * k, s[k]);
}

// aᵀ·x for rows wider than the registers hold: each row read once, in order, and added into y
// (which stays in the first-level cache), so that the matrix is read as one stream, asked for
// kStreamAhead ahead. The products and their order are those of the register blocks.
AVX512 void transposedStreamAvx512(int m, int n, const std::uint16_t* a, long lda, const float* x,
                                   float* y) {
  const int vectorEnd = n / 32 * 32;
  std::fill(y, y + n, 0.0f);
  for (int i = 0; i < m; ++i) {
    const std::uint16_t* row = a + i * lda;
    const __m512 xi = _mm512_set1_ps(x[i]);
    for (int j = 0; j < vectorEnd; j += 32) {
      fetch(row, kStreamAhead + j);
      _mm512_storeu_ps(y + j, _mm512_fmadd_ps(xi, load16(row + j), _mm512_loadu_ps(y + j)));
      _mm512_storeu_ps(y + j + 16,
                       _mm512_fmadd_ps(xi, load16(row + j + 16), _mm512_loadu_ps(y + j + 16)));
    }
  }
  if (vectorEnd < n) transposedPortable(m, n - vectorEnd, a + vectorEnd, lda, x, y + vectorEnd);
}

AVX512 void transposedAvx512(int m, int n, const std::uint16_t* a, long lda, const float* x,
                             float* y) {
  if (n > 16 * 16)  // wider than the widest register block
    return transposedStreamAvx512(m, n, a, lda, x, y);
  const long ahead = aheadOf(n, lda);
  int j = 0;
  for (; j + 256 <= n; j += 256) transposedBlockAvx512<16>(m, j, a, lda, ahead, x, y);
  for (; j + 64 <= n; j += 64) transposedBlockAvx512<4>(m, j, a, lda, ahead, x, y);
  for (; j + 16 <= n; j += 16) transposedBlockAvx512<1>(m, j, a, lda, ahead, x, y);
  if (j < n) transposedPortable(m, n - j, a + j, lda, x, y + j);
}

template <int Lanes>
AVX2 void transposedBlockAvx2(int m, int column, const std::uint16_t* a, long lda, long ahead,
                              const float* x, float* y) {
  __m256 s[Lanes];
  for (auto& lane : s) lane = _mm256_setzero_ps();
  for (int i = 0; i < m; ++i) {
    const std::uint16_t* row = a + i * lda + column;
    for (int k = 0; k < Lanes * 8; k += kLineElements) fetch(row, ahead + k);
    const __m256 xi = _mm256_set1_ps(x[i]);
#pragma GCC unroll 16
    for (int k = 0; k < Lanes; ++k) s[k] = _mm256_fmadd_ps(xi, load8(row + 8 * k), s[k]);
  }
  for (int k = 0; k < Lanes; ++k) _mm256_storeu_ps(y + column + 8 * k, s[k]);
}

AVX2 void transposedStreamAvx2(int m, int n, const std::uint16_t* a, long lda, const float* x,
                               float* y) {
  const int vectorEnd = n / 32 * 32;
  std::fill(y, y + n, 0.0f);
  for (int i = 0; i < m; ++i) {
    const std::uint16_t* row = a + i * lda;
    const __m256 xi = _mm256_set1_ps(x[i]);
    for (int j = 0; j < vectorEnd; j += 8) {
      if (j % kLineElements == 0) fetch(row, kStreamAhead + j);
      _mm256_storeu_ps(y + j, _mm256_fmadd_ps(xi, load8(row + j), _mm256_loadu_ps(y + j)));
    }
  }
  if (vectorEnd < n) transposedPortable(m, n - vectorEnd, a + vectorEnd, lda, x, y + vectorEnd);
}

AVX2 void transposedAvx2(int m, int n, const std::uint16_t* a, long lda, const float* x, float* y) {
  if (n > 8 * 8)  // wider than the widest register block
    return transposedStreamAvx2(m, n, a, lda, x, y);
  const long ahead = aheadOf(n, lda);
  int j = 0;
  for (; j + 64 <= n; j += 64) transposedBlockAvx2<8>(m, j, a, lda, ahead, x, y);
  for (; j + 8 <= n; j += 8) transposedBlockAvx2<1>(m, j, a, lda, ahead, x, y);
  if (j < n) transposedPortable(m, n - j, a + j, lda, x, y + j);
}

#undef AVX512
#undef AVX2

#endif

RowsKernel rowsKernel(GemvKernel kernel) {
  switch (kernel) {
#if defined(__x86_64__)
    case GemvKernel::avx512:
      return rowsAvx512;
    case GemvKernel::avx2:
      return rowsAvx2;
#endif
    default:
      return rowsPortable;
  }
}

using TransposedKernel = void (*)(int m, int n, const std::uint16_t* a, long lda, const float* x,
                                  float* y);

TransposedKernel transposedKernel(GemvKernel kernel) {
  switch (kernel) {
#if defined(__x86_64__)
    case GemvKernel::avx512:
      return transposedAvx512;
    case GemvKernel::avx2:
      return transposedAvx2;
#endif
    default:
      return transposedPortable;
  }
}

void narrowGemv(GemvKernel kernel, int m, int n, const std::uint16_t* a, long lda, const float* x,
                float beta, float* y) {
  const RowsKernel rows = rowsKernel(kernel);
  // Tasks of whole groups of four rows, so every row is summed the same way.
  const std::int64_t groups = (m + 3) / 4;
  const std::int64_t groupsPerTask = std::max<std::int64_t>(
      1, kBytesPerTask / (4 * static_cast<std::int64_t>(sizeof(std::uint16_t)) * std::max(n, 1)));
  parallelFor(groups, groupsPerTask, [&](std::int64_t begin, std::int64_t end) {
    rows(static_cast<int>(begin * 4), static_cast<int>(std::min<std::int64_t>(end * 4, m)), n, a,
         lda, x, beta, y);
  });
}

}  // namespace

bool isAvailable(GemvKernel kernel) {
  switch (kernel) {
#if defined(__x86_64__)
    case GemvKernel::avx512:
      // Byte and word instructions, and VNNI's multiply-add, for the int8 products.
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vnni");
    case GemvKernel::avx2:
      return __builtin_cpu_supports("avx2") && cpuHasF16c() && __builtin_cpu_supports("fma");
#endif
    case GemvKernel::portable:
      return true;
    default:
      return false;
  }
}

GemvKernel bestGemvKernel() {
  for (auto kernel : {GemvKernel::avx512, GemvKernel::avx2})
    if (isAvailable(kernel)) return kernel;
  return GemvKernel::portable;
}

void gemvHalf(int m, int n, const std::uint16_t* a, long lda, const float* x, float beta,
              float* y) {
  static const GemvKernel best = bestGemvKernel();
  narrowGemv(best, m, n, a, lda, x, beta, y);
}

void gemvHalf(GemvKernel kernel, int m, int n, const std::uint16_t* a, long lda, const float* x,
              float beta, float* y) {
  narrowGemv(kernel, m, n, a, lda, x, beta, y);
}

void gemvHalfTransposed(int m, int n, const std::uint16_t* a, long lda, const float* x, float* y) {
  static const GemvKernel best = bestGemvKernel();
  transposedKernel(best)(m, n, a, lda, x, y);
}

void gemvHalfTransposed(GemvKernel kernel, int m, int n, const std::uint16_t* a, long lda,
                        const float* x, float* y) {
  transposedKernel(kernel)(m, n, a, lda, x, y);
}

}  // namespace platform::ml::kernels
