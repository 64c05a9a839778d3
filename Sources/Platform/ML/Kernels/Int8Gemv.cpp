#include "Platform/ML/Kernels/Int8Gemv.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "Platform/ML/Kernels/Threads.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace platform::ml::kernels {

namespace {

// Bytes per task below which splitting costs more than it gains.
constexpr std::int64_t kBytesPerTask = 1 << 16;
constexpr float kLargestInput = 32767;

// x rounded to int16, in pairs: each int32 holds inputs 2p (low half) and 2p + 1 (high half).
// `step` is what one unit stands for; NaN when x holds a NaN or an infinity, so that the outputs
// are NaN as a float product's would be.
struct RoundedInput {
  const std::int32_t* pairs;
  float step;
};

// The rounding step for x's largest magnitude, or NaN for a non-finite one.
float stepFor(float largest, bool finite) {
  if (!finite) return std::numeric_limits<float>::quiet_NaN();
  return largest / kLargestInput;
}

// Lanes of block b that hold outputs.
inline int lanesOf(int b, int outputs) {
  return std::min(kInt8Lanes, outputs - b * kInt8Lanes);
}

// The vector kernels read the tiles in memory order, in either layout, and ask for none ahead:
// the processor's own prefetching follows one stream best, and asking as well made the products
// slower.
inline const Int8Tile& tileOf(const Int8Tiles& a, int b, int g) {
  return a.tiles[b * a.blockStride + g * a.groupStride];
}

// Inputs j and j + 1 times `factor`, rounded, as a pair; inputs past the last are zeros.
std::int32_t roundedPair(const float* x, int inputs, float factor, int j) {
  auto rounded = [&](int k) -> std::uint32_t {
    return k < inputs ? static_cast<std::uint16_t>(std::lrint(x[k] * factor)) : 0;
  };
  return static_cast<std::int32_t>(rounded(j) | rounded(j + 1) << 16);
}

// Any processor: the same integer sums, one output at a time.
RoundedInput roundPortable(const float* x, int inputs, int groups, std::int32_t* pairs) {
  float largest = 0;
  bool finite = true;
  for (int j = 0; j < inputs; ++j) {
    largest = std::max(largest, std::abs(x[j]));
    finite = finite && std::isfinite(x[j]);
  }
  const float step = stepFor(largest, finite);
  const float factor = finite && largest > 0 ? kLargestInput / largest : 0;
  for (int p = 0; p < groups * kInt8Group / 2; ++p)
    pairs[p] = roundedPair(x, inputs, factor, 2 * p);
  return {pairs, step};
}

void tilesPortable(const Int8Tiles& a, int firstBlock, int endBlock, int groups, RoundedInput x,
                   int outputs, float beta, float* y) {
  for (int b = firstBlock; b < endBlock; ++b) {
    float sums[kInt8Lanes] = {};
    for (int g = 0; g < groups; ++g) {
      const Int8Tile& tile = tileOf(a, b, g);
      const std::int8_t* w = tile.values;
      for (int lane = 0; lane < kInt8Lanes; ++lane) {
        std::int32_t sum = 0;
        for (int p = 0; p < kInt8Group / 2; ++p) {
          const std::int32_t pair = x.pairs[g * kInt8Group / 2 + p];
          sum += w[p * 2 * kInt8Lanes + 2 * lane] * static_cast<std::int16_t>(pair & 0xFFFF) +
                 w[p * 2 * kInt8Lanes + 2 * lane + 1] * static_cast<std::int16_t>(pair >> 16);
        }
        sums[lane] += static_cast<float>(sum) * scaleValue(tile.scales[lane]);
      }
    }
    for (int lane = 0; lane < lanesOf(b, outputs); ++lane) {
      const float value = sums[lane] * x.step;
      float& out = y[b * kInt8Lanes + lane];
      out = beta == 0 ? value : value + beta * out;
    }
  }
}

#if defined(__x86_64__)

#define AVX512 __attribute__((target("avx512f,avx512bw,avx512vnni,fma")))
#define AVX2 __attribute__((target("avx2,fma")))

// Masked forms here and below: the plain ones trip false uninitialised-value warnings in GCC 12.
constexpr __mmask16 kAll = 0xFFFF;

// The lanes of v as eight floats: each the larger, or the sum, of two.
AVX512 inline __m256 foldMax(__m512 v) {
  return _mm256_max_ps(_mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xF, _mm512_castps_pd(v), 0)),
                       _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xF, _mm512_castps_pd(v), 1)));
}
AVX512 inline __m256 foldSum(__m512 v) {
  return _mm256_add_ps(_mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xF, _mm512_castps_pd(v), 0)),
                       _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xF, _mm512_castps_pd(v), 1)));
}

AVX512 RoundedInput roundAvx512(const float* x, int inputs, int groups, std::int32_t* pairs) {
  __m512 largest = _mm512_setzero_ps(), poison = _mm512_setzero_ps();
  for (int j = 0; j < inputs; j += 16) {
    const __mmask16 mask =
        static_cast<__mmask16>(inputs - j >= 16 ? 0xFFFF : (1u << (inputs - j)) - 1);
    const __m512 v = _mm512_maskz_loadu_ps(mask, x + j);
    largest = _mm512_maskz_max_ps(kAll, largest, _mm512_abs_ps(v));
    // v · 0 is NaN for a NaN or an infinity, and stays NaN when added to.
    poison = _mm512_fmadd_ps(v, _mm512_setzero_ps(), poison);
  }
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, foldMax(largest));
  const float top = *std::max_element(lanes, lanes + 8);
  _mm256_store_ps(lanes, foldSum(poison));
  const bool finite = std::none_of(lanes, lanes + 8, [](float v) { return std::isnan(v); });
  const __m512 factor = _mm512_set1_ps(finite && top > 0 ? kLargestInput / top : 0);
  auto* out = reinterpret_cast<__m256i*>(pairs);
  for (int j = 0; j < groups * kInt8Group; j += 16) {
    const __mmask16 mask = static_cast<__mmask16>(inputs - j >= 16 ? 0xFFFF
                                                  : inputs <= j    ? 0
                                                                   : (1u << (inputs - j)) - 1);
    const __m512i rounded =
        _mm512_maskz_cvtps_epi32(kAll, _mm512_mul_ps(_mm512_maskz_loadu_ps(mask, x + j), factor));
    _mm256_storeu_si256(out + j / 16, _mm512_maskz_cvtsepi32_epi16(kAll, rounded));
  }
  return {pairs, stepFor(top, finite)};
}

// A tile's sixteen scales as floats.
AVX512 inline __m512 scalesAvx512(const std::uint16_t* scales) {
  return _mm512_castsi512_ps(_mm512_maskz_slli_epi32(
      kAll,
      _mm512_maskz_cvtepu16_epi32(kAll,
                                  _mm256_loadu_si256(reinterpret_cast<const __m256i*>(scales))),
      16));
}

// The 32-bit sums of one tile's rows against a group's rounded inputs, broadcast pair by pair.
AVX512 inline __m512i tileSumsAvx512(const Int8Tile& tile, const __m512i* pairs) {
  const auto* rows = reinterpret_cast<const __m256i*>(tile.values);
  __m512i even = _mm512_setzero_si512(), odd = _mm512_setzero_si512();
#pragma GCC unroll 8
  for (int p = 0; p < kInt8Group / 2; p += 2) {
    // One instruction multiplies the pairs and adds them up: a step runs on fewer of them.
    even = _mm512_dpwssd_epi32(even, _mm512_cvtepi8_epi16(_mm256_loadu_si256(rows + p)), pairs[p]);
    odd = _mm512_dpwssd_epi32(odd, _mm512_cvtepi8_epi16(_mm256_loadu_si256(rows + p + 1)),
                              pairs[p + 1]);
  }
  return _mm512_add_epi32(even, odd);
}

AVX512 inline void broadcastPairs(const RoundedInput& x, int g, __m512i* pairs) {
  for (int p = 0; p < kInt8Group / 2; ++p)
    pairs[p] = _mm512_set1_epi32(x.pairs[g * kInt8Group / 2 + p]);
}

// Block b's sixteen sums, times the input's step, into y.
AVX512 inline void storeBlockAvx512(__m512 sums, int b, RoundedInput x, int outputs, float beta,
                                    float* y) {
  const __mmask16 mask = static_cast<__mmask16>((1u << lanesOf(b, outputs)) - 1);
  float* out = y + b * kInt8Lanes;
  __m512 value = _mm512_mul_ps(sums, _mm512_set1_ps(x.step));
  if (beta != 0)
    value =
        _mm512_add_ps(value, _mm512_mul_ps(_mm512_set1_ps(beta), _mm512_maskz_loadu_ps(mask, out)));
  _mm512_mask_storeu_ps(out, mask, value);
}

AVX512 void tilesAvx512(const Int8Tiles& a, int firstBlock, int endBlock, int groups,
                        RoundedInput x, int outputs, float beta, float* y) {
  __m512i pairs[kInt8Group / 2];
  if (a.blockStride >= a.groupStride) {
    // A block's tiles follow each other: its sums stay in a register.
    for (int b = firstBlock; b < endBlock; ++b) {
      __m512 sums = _mm512_setzero_ps();
      for (int g = 0; g < groups; ++g) {
        const Int8Tile& tile = tileOf(a, b, g);
        broadcastPairs(x, g, pairs);
        sums = _mm512_fmadd_ps(_mm512_maskz_cvtepi32_ps(kAll, tileSumsAvx512(tile, pairs)),
                               scalesAvx512(tile.scales), sums);
      }
      storeBlockAvx512(sums, b, x, outputs, beta, y);
    }
    return;
  }
  // A group's tiles follow each other (a transposed product): the blocks' sums wait in the
  // first-level cache while the groups go by, added to in the same order as above.
  constexpr int kBlocksAtOnce = 128;
  __m512 sums[kBlocksAtOnce];
  for (int first = firstBlock; first < endBlock; first += kBlocksAtOnce) {
    const int count = std::min(kBlocksAtOnce, endBlock - first);
    for (int k = 0; k < count; ++k) sums[k] = _mm512_setzero_ps();
    for (int g = 0; g < groups; ++g) {
      broadcastPairs(x, g, pairs);
      for (int k = 0; k < count; ++k) {
        const Int8Tile& tile = tileOf(a, first + k, g);
        sums[k] = _mm512_fmadd_ps(_mm512_maskz_cvtepi32_ps(kAll, tileSumsAvx512(tile, pairs)),
                                  scalesAvx512(tile.scales), sums[k]);
      }
    }
    for (int k = 0; k < count; ++k) storeBlockAvx512(sums[k], first + k, x, outputs, beta, y);
  }
}

AVX2 RoundedInput roundAvx2(const float* x, int inputs, int groups, std::int32_t* pairs) {
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  __m256 largest = _mm256_setzero_ps(), poison = _mm256_setzero_ps();
  int j = 0;
  for (; j + 8 <= inputs; j += 8) {
    const __m256 v = _mm256_loadu_ps(x + j);
    largest = _mm256_max_ps(largest, _mm256_and_ps(v, magnitude));
    poison = _mm256_fmadd_ps(v, _mm256_setzero_ps(), poison);
  }
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, largest);
  float top = *std::max_element(lanes, lanes + 8);
  _mm256_store_ps(lanes, poison);
  bool finite = std::none_of(lanes, lanes + 8, [](float v) { return std::isnan(v); });
  for (; j < inputs; ++j) {
    top = std::max(top, std::abs(x[j]));
    finite = finite && std::isfinite(x[j]);
  }
  const float factor = finite && top > 0 ? kLargestInput / top : 0;
  const __m256 factors = _mm256_set1_ps(factor);
  auto* out = reinterpret_cast<__m256i*>(pairs);
  for (j = 0; j + 16 <= inputs; j += 16) {
    const __m256i low = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(x + j), factors));
    const __m256i high = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(x + j + 8), factors));
    // The pack interleaves the halves' 128-bit lanes; the permutation puts them back in order.
    _mm256_storeu_si256(out + j / 16,
                        _mm256_permute4x64_epi64(_mm256_packs_epi32(low, high), 0b11011000));
  }
  for (; j < groups * kInt8Group; j += 2) pairs[j / 2] = roundedPair(x, inputs, factor, j);
  return {pairs, stepFor(top, finite)};
}

AVX2 inline __m256 scalesAvx2(const std::uint16_t* scales) {
  return _mm256_castsi256_ps(_mm256_slli_epi32(
      _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(scales))), 16));
}

// One tile's sums for lanes 0–7 and 8–15, each in their own register.
AVX2 inline void tileSumsAvx2(const Int8Tile& tile, const std::int32_t* pairs, __m256i& low,
                              __m256i& high) {
  low = _mm256_setzero_si256();
  high = _mm256_setzero_si256();
#pragma GCC unroll 16
  for (int p = 0; p < kInt8Group / 2; ++p) {
    const auto* row = reinterpret_cast<const __m128i*>(tile.values + p * 2 * kInt8Lanes);
    const __m256i pair = _mm256_set1_epi32(pairs[p]);
    low =
        _mm256_add_epi32(low, _mm256_madd_epi16(_mm256_cvtepi8_epi16(_mm_loadu_si128(row)), pair));
    high = _mm256_add_epi32(
        high, _mm256_madd_epi16(_mm256_cvtepi8_epi16(_mm_loadu_si128(row + 1)), pair));
  }
}

// Adds one tile's scaled sums to a block's.
AVX2 inline void addTileAvx2(const Int8Tile& tile, const std::int32_t* pairs, __m256& low,
                             __m256& high) {
  __m256i lowSum, highSum;
  tileSumsAvx2(tile, pairs, lowSum, highSum);
  low = _mm256_fmadd_ps(_mm256_cvtepi32_ps(lowSum), scalesAvx2(tile.scales), low);
  high = _mm256_fmadd_ps(_mm256_cvtepi32_ps(highSum), scalesAvx2(tile.scales + 8), high);
}

AVX2 inline void storeBlockAvx2(__m256 low, __m256 high, int b, RoundedInput x, int outputs,
                                float beta, float* y) {
  alignas(32) float sums[kInt8Lanes];
  _mm256_store_ps(sums, low);
  _mm256_store_ps(sums + 8, high);
  for (int lane = 0; lane < lanesOf(b, outputs); ++lane) {
    const float value = sums[lane] * x.step;
    float& out = y[b * kInt8Lanes + lane];
    out = beta == 0 ? value : value + beta * out;
  }
}

// The same two orders as tilesAvx512.
AVX2 void tilesAvx2(const Int8Tiles& a, int firstBlock, int endBlock, int groups, RoundedInput x,
                    int outputs, float beta, float* y) {
  if (a.blockStride >= a.groupStride) {
    for (int b = firstBlock; b < endBlock; ++b) {
      __m256 low = _mm256_setzero_ps(), high = _mm256_setzero_ps();
      for (int g = 0; g < groups; ++g)
        addTileAvx2(tileOf(a, b, g), x.pairs + g * kInt8Group / 2, low, high);
      storeBlockAvx2(low, high, b, x, outputs, beta, y);
    }
    return;
  }
  constexpr int kBlocksAtOnce = 128;
  __m256 low[kBlocksAtOnce], high[kBlocksAtOnce];
  for (int first = firstBlock; first < endBlock; first += kBlocksAtOnce) {
    const int count = std::min(kBlocksAtOnce, endBlock - first);
    for (int k = 0; k < count; ++k) low[k] = high[k] = _mm256_setzero_ps();
    for (int g = 0; g < groups; ++g)
      for (int k = 0; k < count; ++k)
        addTileAvx2(tileOf(a, first + k, g), x.pairs + g * kInt8Group / 2, low[k], high[k]);
    for (int k = 0; k < count; ++k) storeBlockAvx2(low[k], high[k], first + k, x, outputs, beta, y);
  }
}

#undef AVX512
#undef AVX2

#endif

using RoundKernel = RoundedInput (*)(const float* x, int inputs, int groups, std::int32_t* pairs);
using TilesKernel = void (*)(const Int8Tiles& a, int firstBlock, int endBlock, int groups,
                             RoundedInput x, int outputs, float beta, float* y);

struct Kernels {
  RoundKernel round;
  TilesKernel tiles;
};

Kernels kernelsOf(GemvKernel kernel) {
  switch (kernel) {
#if defined(__x86_64__)
    case GemvKernel::avx512:
      return {roundAvx512, tilesAvx512};
    case GemvKernel::avx2:
      return {roundAvx2, tilesAvx2};
#endif
    default:
      return {roundPortable, tilesPortable};
  }
}

}  // namespace

void gemvInt8(const Int8Tiles& a, int outputs, int inputs, const float* x, float beta, float* y) {
  static const GemvKernel best = bestGemvKernel();
  gemvInt8(best, a, outputs, inputs, x, beta, y);
}

void gemvInt8(GemvKernel kernel, const Int8Tiles& a, int outputs, int inputs, const float* x,
              float beta, float* y) {
  const Kernels chosen = kernelsOf(kernel);
  const int groups = (inputs + kInt8Group - 1) / kInt8Group;
  // Each thread rounds its own x: the heads of an attention round theirs side by side.
  thread_local std::vector<std::int32_t> pairs;
  pairs.resize(static_cast<std::size_t>(groups) * kInt8Group / 2);
  const RoundedInput rounded = chosen.round(x, inputs, groups, pairs.data());
  const std::int64_t blocks = (outputs + kInt8Lanes - 1) / kInt8Lanes;
  const std::int64_t blocksPerTask =
      std::max<std::int64_t>(1, kBytesPerTask / (std::max(groups, 1) * sizeof(Int8Tile)));
  parallelFor(blocks, blocksPerTask, [&](std::int64_t begin, std::int64_t end) {
    chosen.tiles(a, static_cast<int>(begin), static_cast<int>(end), groups, rounded, outputs, beta,
                 y);
  });
}

}  // namespace platform::ml::kernels
