/*
 * Implements the float32 row kernels and the binary16 and bfloat16 conversions. Most row kernels
 * are portable loops that ML_VECTOR_CLONES builds once per vector width. The conversions and the
 * segment products test the processor themselves and take an intrinsic path when it is there. The
 * segment products run a fused AVX-512 loop only when the length is a multiple of 16; otherwise
 * they fall back on dot and axpy, widening binary16 through a stack buffer. The whole-array
 * binary16 conversions split their work through parallelFor, and each task runs a serial converter
 * on its own range.
 */
#include "Platform/ML/Kernels/VectorMath.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "Platform/ML/Half.h"
#include "Platform/ML/Kernels/Threads.h"
#include "Platform/ML/Kernels/VectorLoops.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace platform::ml::kernels {

namespace {

using namespace loops;

// The vector loop runs only with F16C, eight elements a pass. i is captured by reference, so the
// scalar loop carries on from where the vector loop stopped. For n = 21 the vector loop converts
// 0–15 and the scalar loop 16–20; without F16C the scalar loop converts all 21.
void halfToFloatSerially(const std::uint16_t* in, float* out, std::size_t n) {
  std::size_t i = 0;
#if defined(__x86_64__)
  if (cpuHasF16c()) {
    // The lambda carries the target attribute so that the F16C intrinsics compile without enabling
    // AVX for the whole file; it is reached only once cpuHasF16c has said yes.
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

#if defined(__x86_64__)
// Narrows sixteen floats a pass in hardware, and bf16Bits rounds a tail of fewer than sixteen. It
// is called only from floatToBf16, once that function's feature check passes.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512bf16"))) void floatToBf16Avx512(
    const float* in, std::uint16_t* out, std::size_t count) {
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m256bh narrowed = _mm512_cvtneps_pbh(_mm512_loadu_ps(in + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        reinterpret_cast<const __m256i&>(narrowed));
  }
  for (; i < count; ++i) out[i] = bf16Bits(in[i]);
}
#endif

// Whole weight matrices and encoder outputs are converted at once: spread over the threads, as
// one thread cannot fill memory as fast as the products that follow read it.
constexpr std::int64_t kConversionGrain = 1 << 16;

// Each task converts the contiguous range [begin, end) that parallelFor hands it, with both
// pointers offset by begin, so tasks write disjoint parts of out.
template <class In, class Out>
void convertInParallel(void (*convert)(const In*, Out*, std::size_t), const In* in, Out* out,
                       std::size_t n) {
  parallelFor(static_cast<std::int64_t>(n), kConversionGrain,
              [&](std::int64_t begin, std::int64_t end) {
                convert(in + begin, out + begin, static_cast<std::size_t>(end - begin));
              });
}

#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)

// The processor is asked once, on the first call; the function-local static makes every later call
// a plain read.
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
  // Callers pass only lengths that are multiples of 16. The first product starts the sum, so the
  // loop begins at the second vector, and sumOf16 folds the lanes once per segment. With outStride
  // 3, segments 0, 1 and 2 land in out[0], out[3] and out[6].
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
    // Each segment's factor a[s·aStride] is broadcast to every lane. y is read, updated by one
    // fused multiply-add and stored, sixteen elements at a time.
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

// CPUID leaf 1 reports F16C in ECX. The static keeps the first answer, so the registers matter
// only to that first call.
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

// Unlike halfToFloat and floatToHalf, this runs on the calling thread alone. It takes the hardware
// path only with the three AVX-512 features checked here; otherwise bf16Bits rounds each value.
void floatToBf16(const float* in, std::uint16_t* out, std::size_t n) {
#if defined(__x86_64__)
  static const bool avx512 = __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512vl") &&
                             __builtin_cpu_supports("avx512bf16");
  if (avx512) return floatToBf16Avx512(in, out, n);
#endif
  for (std::size_t i = 0; i < n; ++i) out[i] = bf16Bits(in[i]);
}

ML_VECTOR_CLONES void softmaxRow(float* x, std::size_t n) {
  // Subtracting the row's largest value keeps every exponent at or below 0, so no exp overflows
  // and the sum is at least 1. For {1000, 999} the exponents are 0 and -1, which give {1, 0.368}
  // with sum 1.368, and the row becomes {0.731, 0.269}.
  const float max = maxOf(x, n);
  for (std::size_t i = 0; i < n; ++i) x[i] = expApprox(x[i] - max);
  const float scale = 1.0f / sumOf(x, n);
  for (std::size_t i = 0; i < n; ++i) x[i] *= scale;
}

ML_VECTOR_CLONES void layerNormRow(const float* x, const float* gamma, const float* beta,
                                   std::size_t n, float epsilon, float* out) {
  // Variance comes from a second pass over deviations from the mean, rather than as mean square
  // less squared mean, which loses digits when the values sit far from zero. For {1, 3}: mean 2,
  // squares 2, variance 1, scale 1/sqrt(1 + epsilon).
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
  // The constant is 1/√2, so erfApprox receives x/√2.
  for (std::size_t i = 0; i < n; ++i)
    x[i] = 0.5f * x[i] * (1.0f + erfApprox(x[i] * 0.70710678118654752f));
}

ML_VECTOR_CLONES void addInPlace(float* x, const float* y, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) x[i] += y[i];
}

ML_VECTOR_CLONES void scaleInPlace(float* x, float a, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) x[i] *= a;
}

ML_VECTOR_CLONES void axpy(float a, const float* x, float* y, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) y[i] += a * x[i];
}

ML_VECTOR_CLONES float rowMax(const float* x, std::size_t n) {
  return maxOf(x, n);
}

// With rowMax's result as shift, this does softmaxRow without its last pass: the caller gets the
// unnormalised exponentials and their sum.
ML_VECTOR_CLONES float expShifted(float* x, std::size_t n, float shift) {
  for (std::size_t i = 0; i < n; ++i) x[i] = expApprox(x[i] - shift);
  return sumOf(x, n);
}

void segmentDots(const float* x, const float* y, std::size_t length, std::size_t segments,
                 float scale, float* out, std::size_t outStride) {
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
  // The fused loop needs whole vectors; any other length takes dot once per segment.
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
  // Without the fused loop, binary16 is widened 256 elements at a time into a 1 KiB stack buffer,
  // and each piece's dot is added into the segment's sum. A segment of 600 becomes pieces of 256,
  // 256 and 88.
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
  // Element j of each full block of sixteen goes into partial[j]. The leftover tail is summed
  // first, then the sixteen partials in order. For n = 35, elements 0–31 fill the partials and
  // 32–34 start sum.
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
