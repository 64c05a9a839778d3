// Plain loops that the vector kernels share: inline, so that each kernel compiled for a vector
// width gets them compiled for it too.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// Each hot loop is compiled for AVX-512, AVX2 and the baseline, chosen once at load time. The
// choosers run before ThreadSanitizer's runtime is ready, so its builds keep the baseline alone.
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define ML_VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define ML_VECTOR_CLONES
#endif

namespace platform::ml::kernels::loops {

[[gnu::always_inline]] inline float bitsToFloat(std::uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// exp(x) for x ≤ 0 or moderate x, branch-free so that loops vectorise: x = n·ln2 + r with
// |r| ≤ ln2/2, a degree-6 polynomial for e^r, and 2^n built in the exponent bits.
// NaN gives NaN; it must not reach the float-to-int conversion, where it is undefined.
[[gnu::always_inline]] inline float expApprox(float input) {
  const float x = input > -87.0f ? (input < 88.0f ? input : 88.0f) : -87.0f;  // NaN → -87
  const float shifter = 12582912.0f;  // 1.5·2^23: adding it rounds to an integer
  const float n = (x * 1.44269504088896341f + shifter) - shifter;
  const float r = (x - n * 0.693359375f) - n * -2.12194440e-4f;
  float p = 1.9875691500e-4f;
  p = p * r + 1.3981999507e-3f;
  p = p * r + 8.3334519073e-3f;
  p = p * r + 4.1665795894e-2f;
  p = p * r + 1.6666665459e-1f;
  p = p * r + 5.0000001201e-1f;
  p = p * r * r + r + 1.0f;
  const auto exponent = static_cast<std::int32_t>(n) + 127;
  const float result = p * bitsToFloat(static_cast<std::uint32_t>(exponent) << 23);
  return input != input ? input : result;
}

// erf(x) from erfc's Chebyshev fit (relative error below 1.2e-7), branch-free.
[[gnu::always_inline]] inline float erfApprox(float x) {
  const float z = x < 0 ? -x : x;
  const float t = 1.0f / (1.0f + 0.5f * z);
  float p = 0.17087277f;
  p = p * t - 0.82215223f;
  p = p * t + 1.48851587f;
  p = p * t - 1.13520398f;
  p = p * t + 0.27886807f;
  p = p * t - 0.18628806f;
  p = p * t + 0.09678418f;
  p = p * t + 0.37409196f;
  p = p * t + 1.00002368f;
  p = p * t - 1.26551223f;
  const float erfc = t * expApprox(-z * z + p);
  const float value = 1.0f - erfc;
  return x < 0 ? -value : value;
}

// Sixteen partial results let reductions vectorise without reassociating floats.
constexpr std::size_t lanes = 16;

[[gnu::always_inline]] inline float sumOf(const float* x, std::size_t n) {
  float partial[lanes] = {};
  std::size_t i = 0;
  for (; i + lanes <= n; i += lanes)
    for (std::size_t j = 0; j < lanes; ++j) partial[j] += x[i + j];
  float sum = 0;
  for (; i < n; ++i) sum += x[i];
  for (float p : partial) sum += p;
  return sum;
}

[[gnu::always_inline]] inline float maxOf(const float* x, std::size_t n) {
  float partial[lanes];
  for (float& p : partial) p = x[0];
  std::size_t i = 0;
  for (; i + lanes <= n; i += lanes)
    for (std::size_t j = 0; j < lanes; ++j)
      partial[j] = x[i + j] > partial[j] ? x[i + j] : partial[j];
  float max = x[0];
  for (; i < n; ++i) max = x[i] > max ? x[i] : max;
  for (float p : partial) max = p > max ? p : max;
  return max;
}

// The nearest bfloat16, ties to even; a NaN stays one.
[[gnu::always_inline]] inline std::uint16_t bf16Bits(float value) {
  if (std::isnan(value)) return 0x7FC0;
  const auto bits = std::bit_cast<std::uint32_t>(value);
  return static_cast<std::uint16_t>((bits + 0x7FFF + ((bits >> 16) & 1)) >> 16);
}

#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define ML_AVX512 __attribute__((target("avx512f")))

// GCC 12 warns falsely of the undefined vector behind the plain forms of some intrinsics: the
// masked forms with every lane set stand for them.
constexpr __mmask16 kAll = 0xFFFF;

// The sum and the largest of sixteen lanes.
ML_AVX512 inline float sumOf16(__m512 v) {
  const __m256 half =
      _mm256_add_ps(_mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xF, _mm512_castps_pd(v), 0)),
                    _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xF, _mm512_castps_pd(v), 1)));
  const __m128 quarter = _mm_add_ps(_mm256_castps256_ps128(half), _mm256_extractf128_ps(half, 1));
  const __m128 pair = _mm_add_ps(quarter, _mm_movehl_ps(quarter, quarter));
  return _mm_cvtss_f32(_mm_add_ss(pair, _mm_shuffle_ps(pair, pair, 1)));
}

ML_AVX512 inline float largestOf16(__m512 v) {
  const __m256 half =
      _mm256_max_ps(_mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xF, _mm512_castps_pd(v), 0)),
                    _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xF, _mm512_castps_pd(v), 1)));
  const __m128 quarter = _mm_max_ps(_mm256_castps256_ps128(half), _mm256_extractf128_ps(half, 1));
  const __m128 pair = _mm_max_ps(quarter, _mm_movehl_ps(quarter, quarter));
  return _mm_cvtss_f32(_mm_max_ss(pair, _mm_shuffle_ps(pair, pair, 1)));
}

// exp on sixteen lanes of x ≤ 0 (or NaN), as 2^(x·log2 e) = 2^n · 2^f with n the nearest integer
// and |f| ≤ 1/2: a minimax polynomial for 2^f (relative error 2.1e-7 of degree 5, for float32
// weights; 7.5e-5 of degree 3, far below the rounding of bfloat16 weights), and 2^n applied by
// scalef, which takes underflow to zero. Where x is so low that f loses bits, e^x is too small to
// count.
template <int kDegree>
ML_AVX512 inline __m512 exp16(__m512 x) {
  static_assert(kDegree == 3 || kDegree == 5);
  const __m512 log2e = _mm512_set1_ps(1.44269504088896341f);
  // max returns its second operand where either is NaN: NaN stays NaN.
  x = _mm512_maskz_max_ps(kAll, _mm512_set1_ps(-104.0f), x);
  const __m512 n = _mm512_maskz_roundscale_ps(kAll, _mm512_mul_ps(x, log2e),
                                              _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  const __m512 f = _mm512_fmsub_ps(x, log2e, n);
  __m512 p;
  if constexpr (kDegree == 5) {
    p = _mm512_fmadd_ps(_mm512_set1_ps(0.001327647129f), f, _mm512_set1_ps(0.009675540961f));
    p = _mm512_fmadd_ps(p, f, _mm512_set1_ps(0.05550713092f));
    p = _mm512_fmadd_ps(p, f, _mm512_set1_ps(0.2402212024f));
    p = _mm512_fmadd_ps(p, f, _mm512_set1_ps(0.693146944f));
    p = _mm512_fmadd_ps(p, f, _mm512_set1_ps(1.000000119f));
  } else {
    p = _mm512_fmadd_ps(_mm512_set1_ps(0.0551716648f), f, _mm512_set1_ps(0.2426111251f));
    p = _mm512_fmadd_ps(p, f, _mm512_set1_ps(0.6932609677f));
    p = _mm512_fmadd_ps(p, f, _mm512_set1_ps(0.9999280572f));
  }
  return _mm512_maskz_scalef_ps(kAll, p, n);
}
#endif

}  // namespace platform::ml::kernels::loops
