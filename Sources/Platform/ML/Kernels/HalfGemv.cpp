#include "Platform/ML/Kernels/HalfGemv.h"

#include <algorithm>
#include <cstdint>

#include "Platform/ML/Half.h"
#include "Platform/ML/Kernels/Threads.h"
#include "Platform/ML/Kernels/VectorMath.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace platform::ml::kernels {

namespace {

// Rows per task below which splitting costs more than it gains (a few hundred kilobytes).
constexpr std::int64_t kElementsPerTask = 1 << 15;
// Rows fetched ahead of the ones being summed. The processor's own prefetching keeps one core at
// half the memory's speed on these long reads; asking for the rows after next doubles it.
constexpr long kRowsAhead = 8;
constexpr int kHalvesPerLine = 32;

// Asks for the cache line at `offset` elements from `p`. Rows past the matrix's last may be asked
// for: a prefetch never faults, and the address is reckoned as an integer, which may point
// anywhere.
inline void fetch(const std::uint16_t* p, long offset) {
  __builtin_prefetch(
      reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(p) +
                                    static_cast<std::uintptr_t>(offset) * sizeof(std::uint16_t)),
      0, 3);
}

// The cache lines holding column j of the four rows `kRowsAhead` rows after `row`, once a line.
inline void fetchAhead(const std::uint16_t* row, long lda, int j) {
  if (j % kHalvesPerLine != 0) return;
  for (long r = 0; r < 4; ++r) fetch(row, (kRowsAhead + r) * lda + j);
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
    y[i] = beta == 0 ? sum : sum + beta * y[i];
  }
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
  // Masked forms here and below: the plain ones trip false uninitialised-value warnings in GCC 12.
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
      fetchAhead(r0, lda, j);
      const __m512 xv = _mm512_loadu_ps(x + j);
      s0 = _mm512_fmadd_ps(load16(r0 + j), xv, s0);
      s1 = _mm512_fmadd_ps(load16(r1 + j), xv, s1);
      s2 = _mm512_fmadd_ps(load16(r2 + j), xv, s2);
      s3 = _mm512_fmadd_ps(load16(r3 + j), xv, s3);
    }
    const float sums[4] = {
        sumOf(s0) + tail(r0, x, vectorEnd, n), sumOf(s1) + tail(r1, x, vectorEnd, n),
        sumOf(s2) + tail(r2, x, vectorEnd, n), sumOf(s3) + tail(r3, x, vectorEnd, n)};
    for (int r = 0; r < 4; ++r) y[i + r] = beta == 0 ? sums[r] : sums[r] + beta * y[i + r];
  }
  for (; i < end; ++i) {
    const std::uint16_t* row = a + i * lda;
    __m512 s = _mm512_setzero_ps();
    for (int j = 0; j < vectorEnd; j += 16)
      s = _mm512_fmadd_ps(load16(row + j), _mm512_loadu_ps(x + j), s);
    const float sum = sumOf(s) + tail(row, x, vectorEnd, n);
    y[i] = beta == 0 ? sum : sum + beta * y[i];
  }
}

// The same with eight columns per step.
AVX2 void rowsAvx2(int begin, int end, int n, const std::uint16_t* a, long lda, const float* x,
                   float beta, float* y) {
  const int vectorEnd = n / 8 * 8;
  for (int i = begin; i < end; ++i) {
    const std::uint16_t* row = a + i * lda;
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
    int j = 0;
    for (; j + 16 <= vectorEnd; j += 16) {
      if (j % kHalvesPerLine == 0) fetch(row, kRowsAhead * lda + j);
      s0 = _mm256_fmadd_ps(load8(row + j), _mm256_loadu_ps(x + j), s0);
      s1 = _mm256_fmadd_ps(load8(row + j + 8), _mm256_loadu_ps(x + j + 8), s1);
    }
    for (; j < vectorEnd; j += 8) s0 = _mm256_fmadd_ps(load8(row + j), _mm256_loadu_ps(x + j), s0);
    const float sum = sumOf(_mm256_add_ps(s0, s1)) + tail(row, x, vectorEnd, n);
    y[i] = beta == 0 ? sum : sum + beta * y[i];
  }
}

#undef AVX512
#undef AVX2

#endif

RowsKernel rowsKernel(HalfKernel kernel) {
  switch (kernel) {
#if defined(__x86_64__)
    case HalfKernel::avx512:
      return rowsAvx512;
    case HalfKernel::avx2:
      return rowsAvx2;
#endif
    default:
      return rowsPortable;
  }
}

HalfKernel bestKernel() {
  for (auto kernel : {HalfKernel::avx512, HalfKernel::avx2})
    if (isAvailable(kernel)) return kernel;
  return HalfKernel::portable;
}

}  // namespace

bool isAvailable(HalfKernel kernel) {
  switch (kernel) {
#if defined(__x86_64__)
    case HalfKernel::avx512:
      return __builtin_cpu_supports("avx512f");
    case HalfKernel::avx2:
      return __builtin_cpu_supports("avx2") && cpuHasF16c() && __builtin_cpu_supports("fma");
#endif
    case HalfKernel::portable:
      return true;
    default:
      return false;
  }
}

void gemvHalf(int m, int n, const std::uint16_t* a, long lda, const float* x, float beta,
              float* y) {
  static const HalfKernel best = bestKernel();
  gemvHalf(best, m, n, a, lda, x, beta, y);
}

void gemvHalf(HalfKernel kernel, int m, int n, const std::uint16_t* a, long lda, const float* x,
              float beta, float* y) {
  const RowsKernel rows = rowsKernel(kernel);
  // Tasks of whole groups of four rows, so every row is summed the same way.
  const std::int64_t groups = (m + 3) / 4;
  const std::int64_t groupsPerTask =
      std::max<std::int64_t>(1, kElementsPerTask / (4 * std::max(n, 1)));
  parallelFor(groups, groupsPerTask, [&](std::int64_t begin, std::int64_t end) {
    rows(static_cast<int>(begin * 4), static_cast<int>(std::min<std::int64_t>(end * 4, m)), n, a,
         lda, x, beta, y);
  });
}

}  // namespace platform::ml::kernels
