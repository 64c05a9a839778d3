#include "Platform/ML/Kernels/OnlineSoftmax.h"

#include <type_traits>

#include "Platform/ML/Kernels/VectorLoops.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace platform::ml::kernels {

namespace {

using namespace loops;

// e^x for x ≤ 0, zero where expApprox, which stops at e^-87, would not reach it.
[[gnu::always_inline]] inline float weightOf(float x) {
  return x < -87.0f ? 0.0f : expApprox(x);
}

float rescaleOf(float max, float raised) {
  return max == -INFINITY ? 0.0f : std::exp(max - raised);
}

// The weights of a block's scores against `shift`, their sum, and the block's largest score.
struct Weighed {
  float sum, largest;
};

// Scores that far above the row's reference make a block be weighed again against its own largest.
constexpr float kHeadroom = 32;

// A block folded into its row (see softmaxBlock), given weigh(shift) for its weights against a
// shift and largest() for its largest score. The reference stays where it is while the scores stay
// within kHeadroom of it, so that a block after the first needs no pass of its own for its largest
// and the rows' results are scaled only when it moves.
template <class Weigh, class Largest>
[[gnu::always_inline]] inline float fold(SoftmaxRow& row, const Weigh& weigh,
                                         const Largest& largest) {
  float shift = row.max == -INFINITY ? largest() : row.max;
  Weighed weighed = weigh(shift);
  if (weighed.largest > shift + kHeadroom) {
    shift = weighed.largest;
    weighed = weigh(shift);
  }
  const float rescale = rescaleOf(row.max, shift);
  row = {shift, row.sum * rescale + weighed.sum};
  return rescale;
}

template <class Out>
[[gnu::always_inline]] inline Weighed weighed(const float* scores, std::size_t n, float shift,
                                              Out* p) {
  float partial[lanes] = {};
  float top[lanes];
  for (float& value : top) value = -INFINITY;
  std::size_t i = 0;
  for (; i + lanes <= n; i += lanes)
    for (std::size_t j = 0; j < lanes; ++j) {
      const float score = scores[i + j];
      top[j] = score > top[j] ? score : top[j];
      const float weight = weightOf(score - shift);
      partial[j] += weight;
      if constexpr (std::is_same_v<Out, float>)
        p[i + j] = weight;
      else
        p[i + j] = bf16Bits(weight);
    }
  Weighed result{0, -INFINITY};
  for (; i < n; ++i) {
    const float score = scores[i];
    result.largest = score > result.largest ? score : result.largest;
    const float weight = weightOf(score - shift);
    result.sum += weight;
    if constexpr (std::is_same_v<Out, float>)
      p[i] = weight;
    else
      p[i] = bf16Bits(weight);
  }
  for (std::size_t j = 0; j < lanes; ++j) {
    result.sum += partial[j];
    result.largest = top[j] > result.largest ? top[j] : result.largest;
  }
  return result;
}

template <class Out>
[[gnu::always_inline]] inline float blockOf(const float* scores, std::size_t n, SoftmaxRow& row,
                                            Out* p) {
  return fold(
      row, [&](float shift) { return weighed(scores, n, shift, p); },
      [&] { return maxOf(scores, n); });
}

ML_VECTOR_CLONES float blockOfFloats(const float* scores, std::size_t n, SoftmaxRow& row,
                                     float* p) {
  return blockOf(scores, n, row, p);
}

ML_VECTOR_CLONES float blockOfBf16(const float* scores, std::size_t n, SoftmaxRow& row,
                                   std::uint16_t* p) {
  return blockOf(scores, n, row, p);
}

#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)

// The nearest bfloat16 of each lane, ties to even, NaN kept a NaN.
ML_AVX512 inline __m256i bf16Lanes(__m512 v) {
  const __m512i bits = _mm512_castps_si512(v);
  const __m512i odd =
      _mm512_and_si512(_mm512_maskz_srli_epi32(kAll, bits, 16), _mm512_set1_epi32(1));
  const __m512i rounded = _mm512_maskz_srli_epi32(
      kAll, _mm512_add_epi32(bits, _mm512_add_epi32(odd, _mm512_set1_epi32(0x7FFF))), 16);
  return _mm512_maskz_cvtepi32_epi16(
      kAll, _mm512_mask_mov_epi32(rounded, _mm512_cmp_ps_mask(v, v, _CMP_UNORD_Q),
                                  _mm512_set1_epi32(0x7FC0)));
}

#define ML_AVX512BW __attribute__((target("avx512f,avx512bw,avx512vl")))

// Writers of thirty-two weights at once, and of fewer at the end of a row.
struct FloatWeights {
  float* p;
  ML_AVX512BW void whole(std::size_t i, __m512 low, __m512 high) const {
    _mm512_storeu_ps(p + i, low);
    _mm512_storeu_ps(p + i + 16, high);
  }
  ML_AVX512BW void part(std::size_t i, __mmask16 lanes, __m512 weights) const {
    _mm512_mask_storeu_ps(p + i, lanes, weights);
  }
};

// kNative: with the processor's own rounding (AVX-512 BF16), thirty-two weights in one step. Its
// instruction is written out, so that the kernel needs no compiler flags beyond AVX-512's.
template <bool kNative>
struct Bf16Weights {
  std::uint16_t* p;
  ML_AVX512BW void whole(std::size_t i, __m512 low, __m512 high) const {
    if constexpr (kNative) {
      __m512i pair;
      asm("vcvtne2ps2bf16 %[low], %[high], %[pair]"
          : [pair] "=v"(pair)
          : [low] "v"(low), [high] "v"(high));
      _mm512_storeu_si512(p + i, pair);
    } else {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i), bf16Lanes(low));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i + 16), bf16Lanes(high));
    }
  }
  ML_AVX512BW void part(std::size_t i, __mmask16 lanes, __m512 weights) const {
    _mm256_mask_storeu_epi16(p + i, lanes, bf16Lanes(weights));
  }
};

template <int kDegree, class Weights>
[[gnu::always_inline]] ML_AVX512BW inline float blockOf16(const float* scores, std::size_t n,
                                                          SoftmaxRow& row, const Weights& out) {
  const std::size_t whole = n / 32 * 32;
  const auto lanesAt = [n](std::size_t i) ML_AVX512BW {
    return static_cast<__mmask16>(n - i >= 16 ? 0xFFFF : (1u << (n - i)) - 1);
  };
  const auto largest = [&]() ML_AVX512BW {
    __m512 top = _mm512_set1_ps(-INFINITY), top2 = top;
    std::size_t i = 0;
    for (; i < whole; i += 32) {
      top = _mm512_maskz_max_ps(kAll, top, _mm512_loadu_ps(scores + i));
      top2 = _mm512_maskz_max_ps(kAll, top2, _mm512_loadu_ps(scores + i + 16));
    }
    for (; i < n; i += 16)
      top = _mm512_mask_max_ps(top, lanesAt(i), top, _mm512_maskz_loadu_ps(lanesAt(i), scores + i));
    return largestOf16(_mm512_maskz_max_ps(kAll, top, top2));
  };
  const auto weigh = [&](float reference) ML_AVX512BW {
    const __m512 shift = _mm512_set1_ps(reference);
    __m512 sum = _mm512_setzero_ps(), sum2 = sum;
    __m512 top = _mm512_set1_ps(-INFINITY), top2 = top;
    std::size_t i = 0;
    for (; i < whole; i += 32) {
      const __m512 low = _mm512_loadu_ps(scores + i), high = _mm512_loadu_ps(scores + i + 16);
      top = _mm512_maskz_max_ps(kAll, top, low);
      top2 = _mm512_maskz_max_ps(kAll, top2, high);
      const __m512 lowWeights = exp16<kDegree>(_mm512_sub_ps(low, shift));
      const __m512 highWeights = exp16<kDegree>(_mm512_sub_ps(high, shift));
      sum = _mm512_add_ps(sum, lowWeights);
      sum2 = _mm512_add_ps(sum2, highWeights);
      out.whole(i, lowWeights, highWeights);
    }
    for (; i < n; i += 16) {
      const __mmask16 lanes = lanesAt(i);
      const __m512 part = _mm512_maskz_loadu_ps(lanes, scores + i);
      top = _mm512_mask_max_ps(top, lanes, top, part);
      const __m512 weights = exp16<kDegree>(_mm512_sub_ps(part, shift));
      sum = _mm512_mask_add_ps(sum, lanes, sum, weights);
      out.part(i, lanes, weights);
    }
    return Weighed{sumOf16(_mm512_add_ps(sum, sum2)),
                   largestOf16(_mm512_maskz_max_ps(kAll, top, top2))};
  };
  return fold(row, weigh, largest);
}

ML_AVX512BW float floatsOf16(const float* scores, std::size_t n, SoftmaxRow& row, float* p) {
  return blockOf16<5>(scores, n, row, FloatWeights{p});
}

template <bool kNative>
ML_AVX512BW float bf16Of16(const float* scores, std::size_t n, SoftmaxRow& row, std::uint16_t* p) {
  return blockOf16<3>(scores, n, row, Bf16Weights<kNative>{p});
}

bool hasAvx512Bf16() {
  static const bool has = __builtin_cpu_supports("avx512bf16");
  return has;
}

bool hasAvx512Bw() {
  static const bool has = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
  return has;
}
#endif

}  // namespace

float softmaxBlock(const float* scores, std::size_t n, SoftmaxRow& row, float* p) {
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
  if (hasAvx512Bw()) return floatsOf16(scores, n, row, p);
#endif
  return blockOfFloats(scores, n, row, p);
}

float softmaxBlock(const float* scores, std::size_t n, SoftmaxRow& row, std::uint16_t* p) {
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
  if (hasAvx512Bw() && hasAvx512Bf16()) return bf16Of16<true>(scores, n, row, p);
  if (hasAvx512Bw()) return bf16Of16<false>(scores, n, row, p);
#endif
  return blockOfBf16(scores, n, row, p);
}

}  // namespace platform::ml::kernels
