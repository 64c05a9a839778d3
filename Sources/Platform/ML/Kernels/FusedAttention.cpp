#include "Platform/ML/Kernels/FusedAttention.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "Platform/ML/Kernels/VectorLoops.h"

namespace platform::ml::kernels {

#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)

namespace {

using namespace loops;

#define ML_AVX512_BF16 __attribute__((target("avx512f,avx512bw,avx512vl,avx512bf16")))

constexpr int kRows = 6;        // query rows in registers at once
constexpr int kBlockKeys = 64;  // keys a block: four vectors of scores a row
constexpr int kResultVectors = kFusedHeadSize / 16;
// A row's reference stays until a block's scores rise this far above it (as in OnlineSoftmax).
constexpr float kHeadroom = 32;
constexpr float kLog2e = 1.44269504088896341f;

int paddedLength(int length) {
  return (length + 15) / 16 * 16;
}

__mmask16 lanesBelow(int n) {
  return n >= 16 ? 0xFFFF : n <= 0 ? 0 : static_cast<__mmask16>((1u << n) - 1);
}

// 2^x on sixteen lanes: 2^n · 2^f with n the nearest integer and |f| ≤ 1/2, the polynomial of
// exp16's bfloat16 weights for 2^f; far below 2^-126 it is zero, and NaN stays NaN.
ML_AVX512_BF16 inline __m512 pow2Of16(__m512 x) {
  const __m512 n =
      _mm512_maskz_roundscale_ps(kAll, x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  const __m512 f = _mm512_sub_ps(x, n);
  __m512 p = _mm512_fmadd_ps(_mm512_set1_ps(0.0551716648f), f, _mm512_set1_ps(0.2426111251f));
  p = _mm512_fmadd_ps(p, f, _mm512_set1_ps(0.6932609677f));
  p = _mm512_fmadd_ps(p, f, _mm512_set1_ps(0.9999280572f));
  return _mm512_maskz_scalef_ps(kAll, p, n);
}

// What differs between the two element types. A score is a sum over kSteps words of a query row
// and of a key: pairs of bfloat16 elements, or single floats.
struct Bf16Elements {
  using Element = std::uint16_t;
  static constexpr int kSteps = kFusedHeadSize / 2;
  // Keys a weight word covers; values are packed in pairs of keys to match.
  static constexpr int kKeysAWord = 2;
  // Scores are kept in units of log2, as score · scale · log2 e, so that a weight is one power of
  // two; weights rounded to bfloat16 need no more than a polynomial of degree 3.
  static constexpr float kUnit = kLog2e;

  ML_AVX512_BF16 static __m512 step(__m512 sum, std::uint32_t word, __m512i vector) {
    return _mm512_dpbf16_ps(sum,
                            reinterpret_cast<__m512bh>(_mm512_set1_epi32(static_cast<int>(word))),
                            reinterpret_cast<__m512bh>(vector));
  }
  ML_AVX512_BF16 static __m512 weightOf(__m512 x) { return pow2Of16(x); }
  static float rescaleOf(float x) { return std::exp2(x); }

  // The weights of a row's block of kVectors × 16 keys.
  template <int kVectors>
  ML_AVX512_BF16 static void store(Element* to, const __m512 (&w)[kVectors]) {
#pragma GCC unroll 2
    for (int v = 0; v + 1 < kVectors; v += 2)
      _mm512_store_si512(to + 16 * v,
                         reinterpret_cast<__m512i>(_mm512_cvtne2ps_pbh(w[v + 1], w[v])));
    if constexpr (kVectors % 2 == 1)
      _mm256_store_si256(reinterpret_cast<__m256i*>(to + 16 * (kVectors - 1)),
                         reinterpret_cast<__m256i>(_mm512_cvtneps_pbh(w[kVectors - 1])));
  }

  // A row's results divided by its sum.
  ML_AVX512_BF16 static void finish(const float* results, __m512 inverse, Element* to) {
    for (int c = 0; c < kResultVectors; c += 2)
      _mm512_storeu_si512(to + 16 * c,
                          reinterpret_cast<__m512i>(_mm512_cvtne2ps_pbh(
                              _mm512_mul_ps(_mm512_load_ps(results + 16 * (c + 1)), inverse),
                              _mm512_mul_ps(_mm512_load_ps(results + 16 * c), inverse))));
  }
};

struct FloatElements {
  using Element = float;
  static constexpr int kSteps = kFusedHeadSize;
  static constexpr int kKeysAWord = 1;
  // Float32 weights take the degree-5 exponential of natural units, as the library path's do.
  static constexpr float kUnit = 1;

  ML_AVX512_BF16 static __m512 step(__m512 sum, std::uint32_t word, __m512i vector) {
    float element;
    std::memcpy(&element, &word, sizeof element);
    return _mm512_fmadd_ps(_mm512_set1_ps(element), _mm512_castsi512_ps(vector), sum);
  }
  ML_AVX512_BF16 static __m512 weightOf(__m512 x) { return exp16<5>(x); }
  static float rescaleOf(float x) { return std::exp(x); }

  template <int kVectors>
  ML_AVX512_BF16 static void store(Element* to, const __m512 (&w)[kVectors]) {
#pragma GCC unroll 4
    for (int v = 0; v < kVectors; ++v) _mm512_store_ps(to + 16 * v, w[v]);
  }

  ML_AVX512_BF16 static void finish(const float* results, __m512 inverse, Element* to) {
    for (int c = 0; c < kResultVectors; ++c)
      _mm512_storeu_ps(to + 16 * c, _mm512_mul_ps(_mm512_load_ps(results + 16 * c), inverse));
  }
};

template <class Element>
struct ElementsOf;
template <>
struct ElementsOf<std::uint16_t> {
  using Type = Bf16Elements;
};
template <>
struct ElementsOf<float> {
  using Type = FloatElements;
};

// The sixteen rows of r as columns.
ML_AVX512_BF16 inline void transpose16(__m512i (&r)[16]) {
  __m512i a[16], b[16];
  for (int i = 0; i < 16; i += 2) {
    a[i] = _mm512_maskz_unpacklo_epi32(kAll, r[i], r[i + 1]);
    a[i + 1] = _mm512_maskz_unpackhi_epi32(kAll, r[i], r[i + 1]);
  }
  for (int i = 0; i < 16; i += 4) {
    b[i] = _mm512_maskz_unpacklo_epi64(0xFF, a[i], a[i + 2]);
    b[i + 1] = _mm512_maskz_unpackhi_epi64(0xFF, a[i], a[i + 2]);
    b[i + 2] = _mm512_maskz_unpacklo_epi64(0xFF, a[i + 1], a[i + 3]);
    b[i + 3] = _mm512_maskz_unpackhi_epi64(0xFF, a[i + 1], a[i + 3]);
  }
  for (int k = 0; k < 4; ++k) {
    a[k] = _mm512_maskz_shuffle_i32x4(kAll, b[k], b[4 + k], 0x88);
    a[4 + k] = _mm512_maskz_shuffle_i32x4(kAll, b[k], b[4 + k], 0xDD);
    a[8 + k] = _mm512_maskz_shuffle_i32x4(kAll, b[8 + k], b[12 + k], 0x88);
    a[12 + k] = _mm512_maskz_shuffle_i32x4(kAll, b[8 + k], b[12 + k], 0xDD);
  }
  for (int k = 0; k < 4; ++k) {
    r[k] = _mm512_maskz_shuffle_i32x4(kAll, a[k], a[8 + k], 0x88);
    r[8 + k] = _mm512_maskz_shuffle_i32x4(kAll, a[k], a[8 + k], 0xDD);
    r[4 + k] = _mm512_maskz_shuffle_i32x4(kAll, a[4 + k], a[12 + k], 0x88);
    r[12 + k] = _mm512_maskz_shuffle_i32x4(kAll, a[4 + k], a[12 + k], 0xDD);
  }
}

// Block b of the keys (kBlockKeys keys, fewer in the last) holds, for each of a key's `steps`
// words, that word of every key of the block side by side: the vectors a row's scores take.
ML_AVX512_BF16 void packKeys(const std::uint32_t* keys, int steps, int length, std::uint32_t* out) {
  const int padded = paddedLength(length);
  for (int block = 0; block < padded; block += kBlockKeys) {
    const int width = std::min(kBlockKeys, padded - block);
    for (int group = 0; group < width; group += 16) {
      const int first = block + group;
      for (int part = 0; part < steps; part += 16) {
        __m512i rows[16];
        for (int j = 0; j < 16; ++j)
          rows[j] =
              first + j < length
                  ? _mm512_loadu_si512(keys + static_cast<std::size_t>(first + j) * steps + part)
                  : _mm512_setzero_si512();
        transpose16(rows);
        for (int s = 0; s < 16; ++s)
          _mm512_storeu_si512(
              out + static_cast<std::size_t>(block) * steps + (part + s) * width + group, rows[s]);
      }
    }
  }
}

// Pair q holds, for each of the head's elements, that element of keys 2q and 2q + 1 side by side:
// the vectors that a row's weights of those two keys take.
ML_AVX512_BF16 void packValuePairs(const std::uint16_t* values, int length, std::uint32_t* out) {
  alignas(64) static constexpr std::uint16_t kLow[32] = {0,  32, 1,  33, 2,  34, 3,  35, 4,  36, 5,
                                                         37, 6,  38, 7,  39, 8,  40, 9,  41, 10, 42,
                                                         11, 43, 12, 44, 13, 45, 14, 46, 15, 47};
  alignas(64) static constexpr std::uint16_t kHigh[32] = {
      16, 48, 17, 49, 18, 50, 19, 51, 20, 52, 21, 53, 22, 54, 23, 55,
      24, 56, 25, 57, 26, 58, 27, 59, 28, 60, 29, 61, 30, 62, 31, 63};
  const __m512i low = _mm512_load_si512(kLow), high = _mm512_load_si512(kHigh);
  const auto half = [&](int key, int part) ML_AVX512_BF16 {
    return key < length ? _mm512_loadu_si512(
                              values + static_cast<std::size_t>(key) * kFusedHeadSize + 32 * part)
                        : _mm512_setzero_si512();
  };
  for (int pair = 0; pair < paddedLength(length) / 2; ++pair) {
    std::uint32_t* to = out + static_cast<std::size_t>(pair) * kFusedHeadSize;
    for (int part = 0; part < 2; ++part) {
      const __m512i even = half(2 * pair, part), odd = half(2 * pair + 1, part);
      _mm512_storeu_si512(to + 32 * part, _mm512_permutex2var_epi16(even, low, odd));
      _mm512_storeu_si512(to + 32 * part + 16, _mm512_permutex2var_epi16(even, high, odd));
    }
  }
}

// Keys whose weights wait, written, until they weigh the values together: the rows' results are
// read and written once for all of them.
constexpr int kPendingKeys = 256;

// What the rows being made carry from block to block, scores in the elements' units.
template <class Elements>
struct Rows {
  const std::uint32_t* queries[kRows];  // each row's words
  float reference[kRows];
  __m512 sums[kRows];
  int pending;  // the first key whose weights wait
  alignas(64) float results[kRows][kFusedHeadSize];
  alignas(64) typename Elements::Element weights[kRows][kPendingKeys];
};

// The waiting keys before `end` weigh the values (words of kKeysAWord keys, 64 elements each),
// added to the rows' results.
template <class Elements>
ML_AVX512_BF16 void weigh(Rows<Elements>& rows, const std::uint32_t* values, int end) {
  constexpr int kWordKeys = Elements::kKeysAWord;
  __m512 results[kRows][kResultVectors];
#pragma GCC unroll 8
  for (int r = 0; r < kRows; ++r)
#pragma GCC unroll 4
    for (int c = 0; c < kResultVectors; ++c)
      results[r][c] = _mm512_load_ps(rows.results[r] + 16 * c);
  const std::uint32_t* from =
      values + static_cast<std::size_t>(rows.pending / kWordKeys) * kFusedHeadSize;
  for (int q = 0; q < (end - rows.pending) / kWordKeys; ++q) {
    __m512i words[kResultVectors];
#pragma GCC unroll 4
    for (int c = 0; c < kResultVectors; ++c)
      words[c] = _mm512_loadu_si512(from + q * kFusedHeadSize + 16 * c);
#pragma GCC unroll 8
    for (int r = 0; r < kRows; ++r) {
      std::uint32_t weights;
      std::memcpy(&weights, rows.weights[r] + kWordKeys * q, sizeof weights);
#pragma GCC unroll 4
      for (int c = 0; c < kResultVectors; ++c)
        results[r][c] = Elements::step(results[r][c], weights, words[c]);
    }
  }
#pragma GCC unroll 8
  for (int r = 0; r < kRows; ++r)
#pragma GCC unroll 4
    for (int c = 0; c < kResultVectors; ++c)
      _mm512_store_ps(rows.results[r] + 16 * c, results[r][c]);
  rows.pending = end;
}

// The block of kVectors × 16 keys at `block`, of which `valid` are keys and the rest padding: the
// rows' scores and their weights against each row's reference, written to wait. A block whose
// scores rise far above a row's reference first has the waiting keys weigh the values, and then
// moves the reference and scales that row's results down. `weighed` is the end of the keys whose
// values may be read: the values of padding may be anything.
template <class Elements, int kVectors>
ML_AVX512_BF16 void scoreBlock(Rows<Elements>& rows, const std::uint32_t* keys,
                               const std::uint32_t* values, int block, int valid, int weighed,
                               float unitScale) {
  constexpr int kSteps = Elements::kSteps;
  keys += static_cast<std::size_t>(block) * kSteps;
  __m512 scores[kRows][kVectors];
#pragma GCC unroll 8
  for (int r = 0; r < kRows; ++r)
#pragma GCC unroll 4
    for (int v = 0; v < kVectors; ++v) scores[r][v] = _mm512_setzero_ps();
  for (int s = 0; s < kSteps; ++s) {
    __m512i words[kVectors];
#pragma GCC unroll 4
    for (int v = 0; v < kVectors; ++v)
      words[v] = _mm512_loadu_si512(keys + s * 16 * kVectors + 16 * v);
#pragma GCC unroll 8
    for (int r = 0; r < kRows; ++r)
#pragma GCC unroll 4
      for (int v = 0; v < kVectors; ++v)
        scores[r][v] = Elements::step(scores[r][v], rows.queries[r][s], words[v]);
  }

  const __m512 scale = _mm512_set1_ps(unitScale);
  const __mmask16 last = lanesBelow(valid - 16 * (kVectors - 1));
  const auto largest = [&](int r) ML_AVX512_BF16 {
    __m512 top = _mm512_mask_mov_ps(_mm512_set1_ps(-INFINITY), last, scores[r][kVectors - 1]);
#pragma GCC unroll 4
    for (int v = 0; v + 1 < kVectors; ++v) top = _mm512_maskz_max_ps(kAll, top, scores[r][v]);
    return largestOf16(top) * unitScale;
  };
  // Rows whose scores rise far above their reference; the first block sets it.
  unsigned rising = 0;
#pragma GCC unroll 8
  for (int r = 0; r < kRows; ++r) {
    if (rows.reference[r] == -INFINITY) rows.reference[r] = largest(r);
    const __m512 bound =
        _mm512_set1_ps((rows.reference[r] + kHeadroom * Elements::kUnit) / unitScale);
    __mmask16 high = _mm512_mask_cmp_ps_mask(last, scores[r][kVectors - 1], bound, _CMP_GT_OQ);
#pragma GCC unroll 4
    for (int v = 0; v + 1 < kVectors; ++v)
      high |= _mm512_cmp_ps_mask(scores[r][v], bound, _CMP_GT_OQ);
    if (high) rising |= 1u << r;
  }
  if (rising) {
    // The waiting keys weigh the values against the references they were weighed with.
    if (block > rows.pending) weigh(rows, values, std::min(block, weighed));
    rows.pending = block;
    for (int r = 0; r < kRows; ++r) {
      if (!(rising & (1u << r))) continue;
      const float raised = largest(r);
      const __m512 rescale = _mm512_set1_ps(Elements::rescaleOf(rows.reference[r] - raised));
      rows.reference[r] = raised;
      rows.sums[r] = _mm512_mul_ps(rows.sums[r], rescale);
      for (int c = 0; c < kResultVectors; ++c)
        _mm512_store_ps(rows.results[r] + 16 * c,
                        _mm512_mul_ps(_mm512_load_ps(rows.results[r] + 16 * c), rescale));
    }
  }
#pragma GCC unroll 8
  for (int r = 0; r < kRows; ++r) {
    const __m512 shift = _mm512_set1_ps(rows.reference[r]);
    __m512 w[kVectors];
#pragma GCC unroll 4
    for (int v = 0; v < kVectors; ++v)
      w[v] = Elements::weightOf(_mm512_fmsub_ps(scores[r][v], scale, shift));
    w[kVectors - 1] = _mm512_maskz_mov_ps(last, w[kVectors - 1]);
#pragma GCC unroll 4
    for (int v = 0; v < kVectors; ++v) rows.sums[r] = _mm512_add_ps(rows.sums[r], w[v]);
    Elements::template store<kVectors>(rows.weights[r] + (block - rows.pending), w);
  }
}

template <class Elements>
ML_AVX512_BF16 void attendRows(const typename Elements::Element* queries, int count,
                               const PackedHead<typename Elements::Element>& head, float scale,
                               typename Elements::Element* out, std::size_t outStride) {
  const int length = head.length();
  const int padded = paddedLength(length);
  // Float32 values are read as they lie, so only as far as the keys go.
  const int weighed = Elements::kKeysAWord == 1 ? length : padded;
  const float unitScale = scale * Elements::kUnit;
  Rows<Elements> rows;
  for (int first = 0; first < count; first += kRows) {
    // A last group of fewer rows repeats its last row in the others.
    for (int r = 0; r < kRows; ++r) {
      const int row = std::min(first + r, count - 1);
      rows.queries[r] = reinterpret_cast<const std::uint32_t*>(
          queries + static_cast<std::size_t>(row) * kFusedHeadSize);
      rows.reference[r] = -INFINITY;
      rows.sums[r] = _mm512_setzero_ps();
      std::fill_n(rows.results[r], kFusedHeadSize, 0.0f);
    }
    rows.pending = 0;
    for (int block = 0; block < padded; block += kBlockKeys) {
      const int end = std::min(padded, block + kBlockKeys);
      const auto take = [&]<int kVectors>() ML_AVX512_BF16 {
        scoreBlock<Elements, kVectors>(rows, head.keys(), head.values(), block, length - block,
                                       weighed, unitScale);
      };
      switch ((end - block) / 16) {
        case 4:
          take.template operator()<4>();
          break;
        case 3:
          take.template operator()<3>();
          break;
        case 2:
          take.template operator()<2>();
          break;
        default:
          take.template operator()<1>();
          break;
      }
      if (end - rows.pending == kPendingKeys || end == padded)
        weigh(rows, head.values(), std::min(end, weighed));
    }
    for (int r = 0; r < std::min(kRows, count - first); ++r)
      Elements::finish(rows.results[r], _mm512_set1_ps(1.0f / sumOf16(rows.sums[r])),
                       out + static_cast<std::size_t>(first + r) * outStride);
  }
}

}  // namespace

bool fusedAttentionAvailable(DnnlType type) {
  static const bool avx512 = __builtin_cpu_supports("avx512f") &&
                             __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512vl");
  static const bool bf16 = avx512 && __builtin_cpu_supports("avx512bf16");
  return type == DnnlType::bf16 ? bf16 : avx512;
}

template <class Element>
void PackedHead<Element>::pack(const Element* keys, const Element* values, int length) {
  using Elements = typename ElementsOf<Element>::Type;
  const auto padded = static_cast<std::size_t>(paddedLength(length));
  keys_.resize(padded * Elements::kSteps);
  length_ = length;
  packKeys(reinterpret_cast<const std::uint32_t*>(keys), Elements::kSteps, length, keys_.data());
  if constexpr (Elements::kKeysAWord == 2) {
    values_.resize(padded * kFusedHeadSize / 2);
    packValuePairs(values, length, values_.data());
    valuesAt_ = values_.data();
  } else {
    valuesAt_ = reinterpret_cast<const std::uint32_t*>(values);
  }
}

template <class Element>
void attend(const Element* queries, int count, const PackedHead<Element>& head, float scale,
            Element* out, std::size_t outStride) {
  if (count > 0 && head.length() > 0)
    attendRows<typename ElementsOf<Element>::Type>(queries, count, head, scale, out, outStride);
}

#else

bool fusedAttentionAvailable(DnnlType) {
  return false;
}

template <class Element>
void PackedHead<Element>::pack(const Element*, const Element*, int) {
  throw std::logic_error("the fused attention is not built here");
}

template <class Element>
void attend(const Element*, int, const PackedHead<Element>&, float, Element*, std::size_t) {
  throw std::logic_error("the fused attention is not built here");
}

#endif

template class PackedHead<std::uint16_t>;
template class PackedHead<float>;

template void attend(const std::uint16_t*, int, const PackedHead<std::uint16_t>&, float,
                     std::uint16_t*, std::size_t);
template void attend(const float*, int, const PackedHead<float>&, float, float*, std::size_t);

}  // namespace platform::ml::kernels
