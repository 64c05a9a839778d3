#include "Platform/ML/Kernels/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Platform/ML/Half.h"
#include "Platform/ML/Kernels/Threads.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

// Each hot loop is compiled for AVX-512, AVX2 and the baseline, chosen once at load time. The
// choosers run before ThreadSanitizer's runtime is ready, so its builds keep the baseline alone.
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define ML_VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define ML_VECTOR_CLONES
#endif

namespace platform::ml::kernels {

namespace {

inline float bitsToFloat(std::uint32_t bits) {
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

void halfToFloatSerially(const std::uint16_t* in, float* out, std::size_t n) {
  std::size_t i = 0;
#if defined(__x86_64__)
  if (cpuHasF16c()) {
    [&]() __attribute__((target("avx,f16c"))) {
      for (; i + 8 <= n; i += 8) {
        const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        _mm256_storeu_ps(out + i, _mm256_cvtph_ps(h));
      }
    }
    ();
  }
#endif
  for (; i < n; ++i) out[i] = halfBitsToFloat(in[i]);
}

void floatToHalfSerially(const float* in, std::uint16_t* out, std::size_t n) {
  std::size_t i = 0;
#if defined(__x86_64__)
  if (cpuHasF16c()) {
    [&]() __attribute__((target("avx,f16c"))) {
      for (; i + 8 <= n; i += 8) {
        const __m128i h = _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), h);
      }
    }
    ();
  }
#endif
  for (; i < n; ++i) out[i] = floatToHalfBits(in[i]);
}

// Whole weight matrices and encoder outputs are converted at once: spread over the threads, as
// one thread cannot fill memory as fast as the products that follow read it.
constexpr std::int64_t kConversionGrain = 1 << 16;

template <class In, class Out>
void convertInParallel(void (*convert)(const In*, Out*, std::size_t), const In* in, Out* out,
                       std::size_t n) {
  parallelFor(static_cast<std::int64_t>(n), kConversionGrain,
              [&](std::int64_t begin, std::int64_t end) {
                convert(in + begin, out + begin, static_cast<std::size_t>(end - begin));
              });
}

#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define ML_AVX512 __attribute__((target("avx512f")))

ML_AVX512 inline float sumOf16(__m512 v) {
  const __m256 half =
      _mm256_add_ps(_mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xF, _mm512_castps_pd(v), 0)),
                    _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xF, _mm512_castps_pd(v), 1)));
  const __m128 quarter = _mm_add_ps(_mm256_castps256_ps128(half), _mm256_extractf128_ps(half, 1));
  const __m128 pair = _mm_add_ps(quarter, _mm_movehl_ps(quarter, quarter));
  return _mm_cvtss_f32(_mm_add_ss(pair, _mm_shuffle_ps(pair, pair, 1)));
}

bool hasAvx512() {
  static const bool has = __builtin_cpu_supports("avx512f");
  return has;
}

// Sixteen elements of a segment, widened to float32 if need be.
ML_AVX512 inline __m512 load16(const float* p) {
  return _mm512_loadu_ps(p);
}
ML_AVX512 inline __m512 load16(const std::uint16_t* p) {
  // The masked form: the plain one trips a false uninitialised-value warning in GCC 12.
  return _mm512_maskz_cvtph_ps(0xFFFF, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

// segmentDots and segmentAxpys for lengths of whole vectors. Compilers keep the sixteen partial
// sums of a portable loop in memory and read them back one by one, which costs more than the
// loads here; and on short segments a portable loop spends more on its prologue and tail than on
// the segment. Hence the intrinsics.
template <class Element>
ML_AVX512 void segmentDots16(const Element* x, const float* y, std::size_t length,
                             std::size_t segments, float scale, float* out, std::size_t outStride) {
  for (std::size_t s = 0; s < segments; ++s) {
    const Element* a = x + s * length;
    const float* b = y + s * length;
    __m512 sum = _mm512_mul_ps(load16(a), _mm512_loadu_ps(b));
    for (std::size_t i = 16; i < length; i += 16)
      sum = _mm512_fmadd_ps(load16(a + i), _mm512_loadu_ps(b + i), sum);
    out[s * outStride] = scale * sumOf16(sum);
  }
}

template <class Element>
ML_AVX512 void segmentAxpys16(const float* a, std::size_t aStride, const Element* x,
                              std::size_t length, std::size_t segments, float* y) {
  for (std::size_t s = 0; s < segments; ++s) {
    const __m512 factor = _mm512_set1_ps(a[s * aStride]);
    const Element* from = x + s * length;
    float* to = y + s * length;
    for (std::size_t i = 0; i < length; i += 16)
      _mm512_storeu_ps(to + i, _mm512_fmadd_ps(factor, load16(from + i), _mm512_loadu_ps(to + i)));
  }
}
#endif

// Widened pieces of a binary16 segment, for the processors without the fused loops.
constexpr std::size_t kWidenedPiece = 256;

}  // namespace

bool cpuHasF16c() {
#if defined(__x86_64__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  static const bool has = __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_F16C) != 0;
  return has;
#else
  return false;
#endif
}

void halfToFloat(const std::uint16_t* in, float* out, std::size_t n) {
  convertInParallel(halfToFloatSerially, in, out, n);
}

void floatToHalf(const float* in, std::uint16_t* out, std::size_t n) {
  convertInParallel(floatToHalfSerially, in, out, n);
}

ML_VECTOR_CLONES void softmaxRow(float* x, std::size_t n) {
  const float max = maxOf(x, n);
  for (std::size_t i = 0; i < n; ++i) x[i] = expApprox(x[i] - max);
  const float scale = 1.0f / sumOf(x, n);
  for (std::size_t i = 0; i < n; ++i) x[i] *= scale;
}

ML_VECTOR_CLONES void layerNormRow(const float* x, const float* gamma, const float* beta,
                                   std::size_t n, float epsilon, float* out) {
  const float mean = sumOf(x, n) / static_cast<float>(n);
  float partial[lanes] = {};
  std::size_t i = 0;
  for (; i + lanes <= n; i += lanes)
    for (std::size_t j = 0; j < lanes; ++j) partial[j] += (x[i + j] - mean) * (x[i + j] - mean);
  float squares = 0;
  for (; i < n; ++i) squares += (x[i] - mean) * (x[i] - mean);
  for (float p : partial) squares += p;
  const float scale = 1.0f / std::sqrt(squares / static_cast<float>(n) + epsilon);
  for (i = 0; i < n; ++i) out[i] = (x[i] - mean) * scale * gamma[i] + beta[i];
}

ML_VECTOR_CLONES void geluInPlace(float* x, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    x[i] = 0.5f * x[i] * (1.0f + erfApprox(x[i] * 0.70710678118654752f));
}

ML_VECTOR_CLONES void addInPlace(float* x, const float* y, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) x[i] += y[i];
}

ML_VECTOR_CLONES void axpy(float a, const float* x, float* y, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) y[i] += a * x[i];
}

ML_VECTOR_CLONES float rowMax(const float* x, std::size_t n) {
  return maxOf(x, n);
}

ML_VECTOR_CLONES float expShifted(float* x, std::size_t n, float shift) {
  for (std::size_t i = 0; i < n; ++i) x[i] = expApprox(x[i] - shift);
  return sumOf(x, n);
}

void segmentDots(const float* x, const float* y, std::size_t length, std::size_t segments,
                 float scale, float* out, std::size_t outStride) {
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
  if (hasAvx512() && length % 16 == 0)
    return segmentDots16(x, y, length, segments, scale, out, outStride);
#endif
  for (std::size_t s = 0; s < segments; ++s)
    out[s * outStride] = scale * dot(x + s * length, y + s * length, length);
}

void segmentAxpys(const float* a, std::size_t aStride, const float* x, std::size_t length,
                  std::size_t segments, float* y) {
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
  if (hasAvx512() && length % 16 == 0) return segmentAxpys16(a, aStride, x, length, segments, y);
#endif
  for (std::size_t s = 0; s < segments; ++s)
    axpy(a[s * aStride], x + s * length, y + s * length, length);
}

void segmentDots(const std::uint16_t* x, const float* y, std::size_t length, std::size_t segments,
                 float scale, float* out, std::size_t outStride) {
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
  if (hasAvx512() && length % 16 == 0)
    return segmentDots16(x, y, length, segments, scale, out, outStride);
#endif
  float widened[kWidenedPiece];
  for (std::size_t s = 0; s < segments; ++s) {
    float sum = 0;
    for (std::size_t i = 0; i < length; i += kWidenedPiece) {
      const std::size_t count = std::min(kWidenedPiece, length - i);
      halfToFloatSerially(x + s * length + i, widened, count);
      sum += dot(widened, y + s * length + i, count);
    }
    out[s * outStride] = scale * sum;
  }
}

void segmentAxpys(const float* a, std::size_t aStride, const std::uint16_t* x, std::size_t length,
                  std::size_t segments, float* y) {
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
  if (hasAvx512() && length % 16 == 0) return segmentAxpys16(a, aStride, x, length, segments, y);
#endif
  float widened[kWidenedPiece];
  for (std::size_t s = 0; s < segments; ++s)
    for (std::size_t i = 0; i < length; i += kWidenedPiece) {
      const std::size_t count = std::min(kWidenedPiece, length - i);
      halfToFloatSerially(x + s * length + i, widened, count);
      axpy(a[s * aStride], widened, y + s * length + i, count);
    }
}

ML_VECTOR_CLONES float dot(const float* x, const float* y, std::size_t n) {
  float partial[lanes] = {};
  std::size_t i = 0;
  for (; i + lanes <= n; i += lanes)
    for (std::size_t j = 0; j < lanes; ++j) partial[j] += x[i + j] * y[i + j];
  float sum = 0;
  for (; i < n; ++i) sum += x[i] * y[i];
  for (float p : partial) sum += p;
  return sum;
}

}  // namespace platform::ml::kernels
