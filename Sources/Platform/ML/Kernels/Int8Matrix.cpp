#include "Platform/ML/Kernels/Int8Matrix.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>

#include "Platform/ML/Kernels/Threads.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace platform::ml::kernels {

namespace {

constexpr float kLargest = 127;

// The bfloat16 scale of a group whose largest magnitude is `largest`, rounded up.
std::uint16_t scaleFor(float largest) {
  return static_cast<std::uint16_t>((std::bit_cast<std::uint32_t>(largest / kLargest) + 0xFFFF) >>
                                    16);
}

int blocksOf(int outputs) {
  return (outputs + kInt8Lanes - 1) / kInt8Lanes;
}
int groupsOf(int inputs) {
  return (inputs + kInt8Group - 1) / kInt8Group;
}

// Rounds one tile from `element(lane, input)`.
template <class Element>
void roundTile(Element element, Int8Tile& tile) {
  for (int lane = 0; lane < kInt8Lanes; ++lane) {
    float largest = 0;
    for (int k = 0; k < kInt8Group; ++k) largest = std::max(largest, std::abs(element(lane, k)));
    // A group of zeros keeps a zero scale. Elements are rounded against the scale as stored.
    const std::uint16_t scale = scaleFor(largest);
    tile.scales[lane] = scale;
    const float inverse = scale > 0 ? 1 / scaleValue(scale) : 0;
    for (int k = 0; k < kInt8Group; ++k)
      tile.values[k / 2 * 2 * kInt8Lanes + 2 * lane + k % 2] = static_cast<std::int8_t>(
          std::clamp<long>(std::lrint(element(lane, k) * inverse), -127, 127));
  }
}

#if defined(__x86_64__)

#define AVX512 __attribute__((target("avx512f,avx512bw")))

// Masked forms throughout: the plain ones trip false uninitialised-value warnings in GCC 12.
constexpr __mmask16 kAll = 0xFFFF;

// Sixteen lanes times `inverse`, rounded as lrint does and clamped to ±127.
AVX512 inline __m128i roundedLanes(__m512 lanes, __m512 inverse) {
  const __m512i integers = _mm512_maskz_cvtps_epi32(kAll, _mm512_mul_ps(lanes, inverse));
  const __m512i clamped =
      _mm512_maskz_max_epi32(kAll, _mm512_maskz_min_epi32(kAll, integers, _mm512_set1_epi32(127)),
                             _mm512_set1_epi32(-127));
  return _mm512_maskz_cvtepi32_epi8(kAll, clamped);
}

// roundTile for a tile of a transposed product whose 16 outputs are all in the band: the same
// values and scales, the lanes side by side. A decoder rounds its cross values so every window.
AVX512 void roundColumnsAvx512(const float* band, long stride, Int8Tile& tile) {
  __m512 rows[kInt8Group];
  __m512 largest = _mm512_setzero_ps();
  for (int k = 0; k < kInt8Group; ++k) {
    rows[k] = _mm512_loadu_ps(band + k * stride);
    // Operands in std::max's order: a NaN leaves the largest as it was.
    largest = _mm512_maskz_max_ps(kAll, _mm512_abs_ps(rows[k]), largest);
  }
  const __m512i bits = _mm512_maskz_srli_epi32(
      kAll,
      _mm512_add_epi32(_mm512_castps_si512(_mm512_div_ps(largest, _mm512_set1_ps(kLargest))),
                       _mm512_set1_epi32(0xFFFF)),
      16);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(tile.scales),
                      _mm512_maskz_cvtepi32_epi16(kAll, bits));
  const __m512 scale = _mm512_castsi512_ps(_mm512_maskz_slli_epi32(kAll, bits, 16));
  const __m512 inverse = _mm512_maskz_div_ps(_mm512_cmpneq_epi32_mask(bits, _mm512_setzero_si512()),
                                             _mm512_set1_ps(1), scale);
  for (int k = 0; k < kInt8Group; k += 2) {
    const __m128i even = roundedLanes(rows[k], inverse), odd = roundedLanes(rows[k + 1], inverse);
    auto* out = reinterpret_cast<__m128i*>(tile.values + k / 2 * 2 * kInt8Lanes);
    _mm_storeu_si128(out, _mm_unpacklo_epi8(even, odd));
    _mm_storeu_si128(out + 1, _mm_unpackhi_epi8(even, odd));
  }
}

#undef AVX512

#endif

}  // namespace

Int8Matrix::Int8Matrix(const Matrix& source, Int8Product product)
    : Int8Matrix(source.rows, source.columns, product) {
  const int bandRows = this->bandRows();
  parallelFor(bands(), 1, [&](std::int64_t begin, std::int64_t end) {
    std::vector<float> band(static_cast<std::size_t>(bandRows) * columns_);
    for (auto b = static_cast<int>(begin); b < end; ++b) {
      // One conversion for the band: a window rounds thousands of short ones.
      const int rowsHere = std::min(bandRows, rows_ - b * bandRows);
      matrixRows(source, b * bandRows, rowsHere, band.data());
      roundRows(b * bandRows, rowsHere, band.data(), columns_);
    }
  });
}

Int8Matrix::Int8Matrix(int rows, int columns, Int8Product product)
    : rows_(rows), columns_(columns), product_(product) {
  tiles_.resize(static_cast<std::size_t>(bands()) * tilesPerBand());
}

int Int8Matrix::bandRows() const {
  return product_ == Int8Product::rows ? kInt8Lanes : kInt8Group;
}

int Int8Matrix::bands() const {
  return (rows_ + bandRows() - 1) / bandRows();
}

int Int8Matrix::tilesPerBand() const {
  return product_ == Int8Product::rows ? groupsOf(columns_) : blocksOf(columns_);
}

void Int8Matrix::roundRows(int first, int count, const float* source, long stride) {
  const int bandRows = this->bandRows();
  assert(first % bandRows == 0 && first + count <= rows_);
  assert(count % bandRows == 0 || first + count == rows_);
  std::vector<float> padded;
  for (int row = first; row < first + count; row += bandRows) {
    const float* band = source + static_cast<long>(row - first) * stride;
    const int rowsHere = std::min(bandRows, first + count - row);
    if (rowsHere < bandRows) {
      // The matrix's last band: the rows past its end round as zeros.
      padded.assign(static_cast<std::size_t>(bandRows) * columns_, 0.0f);
      for (int r = 0; r < rowsHere; ++r)
        std::copy(band + r * stride, band + r * stride + columns_,
                  padded.begin() + static_cast<long>(r) * columns_);
      roundBand(row / bandRows, padded.data(), columns_);
    } else {
      roundBand(row / bandRows, band, stride);
    }
  }
}

void Int8Matrix::roundBand(int band, const float* rows, long stride) {
  const bool byRows = product_ == Int8Product::rows;
  const int tilesPerBand = this->tilesPerBand();
  auto at = [&](int row, int column) {
    return column < columns_ ? rows[row * stride + column] : 0.0f;
  };
  for (int t = 0; t < tilesPerBand; ++t) {
    Int8Tile& tile = tiles_[static_cast<std::size_t>(band) * tilesPerBand + t];
    if (byRows) {
      roundTile([&](int lane, int k) { return at(lane, t * kInt8Group + k); }, tile);
      continue;
    }
#if defined(__x86_64__)
    static const bool avx512 = isAvailable(GemvKernel::avx512);
    if ((t + 1) * kInt8Lanes <= columns_ && avx512) {
      roundColumnsAvx512(rows + t * kInt8Lanes, stride, tile);
      continue;
    }
#endif
    roundTile([&](int lane, int k) { return at(k, t * kInt8Lanes + lane); }, tile);
  }
}

Matrix Int8Matrix::view() const {
  return {tiles_.data(), ElementType::int8, rows_, columns_};
}

Int8Tiles rowsTiles(const Matrix& m, int first) {
  assert(first % kInt8Lanes == 0);
  const long groups = groupsOf(m.columns);
  return {static_cast<const Int8Tile*>(m.data) + first / kInt8Lanes * groups, groups, 1};
}

Int8Tiles transposedTiles(const Matrix& m, int first) {
  assert(first % kInt8Group == 0);
  const long blocks = blocksOf(m.columns);
  return {static_cast<const Int8Tile*>(m.data) + first / kInt8Group * blocks, 1, blocks};
}

}  // namespace platform::ml::kernels
