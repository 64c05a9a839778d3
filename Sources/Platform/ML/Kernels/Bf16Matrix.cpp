#include "Platform/ML/Kernels/Bf16Matrix.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "Platform/ML/Kernels/Threads.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace platform::ml::kernels {

namespace {

int panelsOf(int rows) {
  return (rows + kBf16PanelRows - 1) / kBf16PanelRows;
}
int pairsOf(int columns) {
  return (columns + 1) / 2;
}

// The nearest bfloat16, ties to even; a NaN stays one.
std::uint16_t bfloat16Bits(float value) {
  if (std::isnan(value)) return 0x7FC0;
  const auto bits = std::bit_cast<std::uint32_t>(value);
  return static_cast<std::uint16_t>((bits + 0x7FFF + ((bits >> 16) & 1)) >> 16);
}

#if defined(__x86_64__)

#define BF16 __attribute__((target("avx512f,avx512bw,avx512vl,avx512bf16")))

// Rows of x at once: twelve rows by two vectors of outputs keep 24 sums in registers.
constexpr int kRowsPerStep = 12;
// Inputs a pass takes: a panel's share (24 KB) stays in the first-level cache while the rows go
// by, and the tile's rows (72 KB) in the second.
constexpr int kPassInputs = 384;
// A task: rows by panels whose outputs (96 KB) stay in the second-level cache between passes.
constexpr int kTileRows = 8 * kRowsPerStep;
constexpr int kTilePanels = 8;

// out[rows, pairs] = x's rows rounded to bfloat16, a missing last input as zero.
BF16 void roundRows(const float* x, int rows, int columns, std::uint16_t* out) {
  const long stride = 2L * pairsOf(columns);
  for (int r = 0; r < rows; ++r) {
    const float* row = x + static_cast<long>(r) * columns;
    std::uint16_t* rounded = out + r * stride;
    for (int j = 0; j < stride; j += 16) {
      const int count = std::min(16, columns - j);
      const __mmask16 load = count <= 0 ? 0 : static_cast<__mmask16>((1u << count) - 1);
      const __mmask16 store = static_cast<__mmask16>((1u << std::min(16L, stride - j)) - 1);
      const __m256bh narrowed = _mm512_cvtneps_pbh(_mm512_maskz_loadu_ps(load, row + j));
      _mm256_mask_storeu_epi16(rounded + j, store, reinterpret_cast<const __m256i&>(narrowed));
    }
  }
}

// What a pass does with the sums it leaves: the first sets y (bias and beta · y added), the
// others add to it.
struct Finish {
  bool first;
  float beta;
  const float* bias;  // at the panel's first output, or null
};

BF16 __m512 finished(__m512 sum, const float* out, __mmask16 mask, const Finish& finish,
                     int offset) {
  if (!finish.first) return _mm512_add_ps(sum, _mm512_maskz_loadu_ps(mask, out));
  if (finish.bias) sum = _mm512_add_ps(sum, _mm512_maskz_loadu_ps(mask, finish.bias + offset));
  if (finish.beta != 0)
    sum = _mm512_fmadd_ps(_mm512_set1_ps(finish.beta), _mm512_maskz_loadu_ps(mask, out), sum);
  return sum;
}

// y[R, outputs] of one panel over `pairs` pairs of inputs: x's rows `xStride` pairs apart, y's
// `yStride` floats apart.
template <int R>
BF16 void panelStep(int pairs, const std::uint32_t* x, long xStride, const std::uint16_t* panel,
                    float* y, long yStride, int outputs, const Finish& finish) {
  __m512 sums[R][2];
  for (auto& row : sums) row[0] = row[1] = _mm512_setzero_ps();
  for (int p = 0; p < pairs; ++p) {
    const auto* weights = reinterpret_cast<const __m512i*>(panel + 2L * kBf16PanelRows * p);
    const auto low = reinterpret_cast<__m512bh>(_mm512_loadu_si512(weights));
    const auto high = reinterpret_cast<__m512bh>(_mm512_loadu_si512(weights + 1));
    for (int r = 0; r < R; ++r) {
      const auto pair =
          reinterpret_cast<__m512bh>(_mm512_set1_epi32(static_cast<int>(x[r * xStride + p])));
      sums[r][0] = _mm512_dpbf16_ps(sums[r][0], pair, low);
      sums[r][1] = _mm512_dpbf16_ps(sums[r][1], pair, high);
    }
  }
  const auto lowMask = static_cast<__mmask16>(outputs >= 16 ? 0xFFFF : (1u << outputs) - 1);
  const auto highMask = static_cast<__mmask16>(outputs >= 32   ? 0xFFFF
                                               : outputs <= 16 ? 0
                                                               : (1u << (outputs - 16)) - 1);
  for (int r = 0; r < R; ++r) {
    float* out = y + r * yStride;
    _mm512_mask_storeu_ps(out, lowMask, finished(sums[r][0], out, lowMask, finish, 0));
    _mm512_mask_storeu_ps(out + 16, highMask, finished(sums[r][1], out + 16, highMask, finish, 16));
  }
}

using PanelStep = void (*)(int, const std::uint32_t*, long, const std::uint16_t*, float*, long, int,
                           const Finish&);

template <std::size_t... R>
constexpr std::array<PanelStep, sizeof...(R)> panelSteps(std::index_sequence<R...>) {
  return {panelStep<static_cast<int>(R) + 1>...};
}
// panelStep<R> at index R - 1, for the last rows of a tile.
constexpr auto kPanelSteps = panelSteps(std::make_index_sequence<kRowsPerStep>());

// One product, cut into tasks of a tile of rows by a tile of panels.
struct TiledProduct {
  const Matrix& m;
  const float* x;
  int count;
  float beta;
  float* y;
  const float* bias;
  int pairs = pairsOf(m.columns);
  int rowTiles = (count + kTileRows - 1) / kTileRows;

  std::int64_t tasks() const {
    return static_cast<std::int64_t>(rowTiles) *
           ((panelsOf(m.rows) + kTilePanels - 1) / kTilePanels);
  }

  // `rounded` takes the tile's rows of x in bfloat16.
  void run(std::int64_t task, std::vector<std::uint16_t>& rounded) const {
    const int firstRow = static_cast<int>(task % rowTiles) * kTileRows;
    const int rows = std::min(kTileRows, count - firstRow);
    const int firstPanel = static_cast<int>(task / rowTiles) * kTilePanels;
    const int lastPanel = std::min(panelsOf(m.rows), firstPanel + kTilePanels);
    rounded.resize(static_cast<std::size_t>(rows) * 2 * pairs);
    roundRows(x + static_cast<long>(firstRow) * m.columns, rows, m.columns, rounded.data());
    const auto* roundedPairs = reinterpret_cast<const std::uint32_t*>(rounded.data());
    const auto* values = static_cast<const std::uint16_t*>(m.data);
    for (int p0 = 0; p0 < pairs; p0 += kPassInputs / 2) {
      const int passPairs = std::min(kPassInputs / 2, pairs - p0);
      for (int panel = firstPanel; panel < lastPanel; ++panel) {
        const int column = panel * kBf16PanelRows;
        const Finish finish{p0 == 0, beta, bias ? bias + column : nullptr};
        const std::uint16_t* weights =
            values + (static_cast<long>(panel) * pairs + p0) * 2 * kBf16PanelRows;
        const int outputs = std::min(kBf16PanelRows, m.rows - column);
        for (int r = 0; r < rows; r += kRowsPerStep)
          kPanelSteps[std::min(kRowsPerStep, rows - r) - 1](
              passPairs, roundedPairs + static_cast<long>(r) * pairs + p0, pairs, weights,
              y + static_cast<long>(firstRow + r) * m.rows + column, m.rows, outputs, finish);
      }
    }
  }
};

#endif

}  // namespace

bool bf16ProductsAvailable() {
#if defined(__x86_64__)
  static const bool available = __builtin_cpu_supports("avx512bw") &&
                                __builtin_cpu_supports("avx512vl") &&
                                __builtin_cpu_supports("avx512bf16");
  return available;
#else
  return false;
#endif
}

Bf16Matrix::Bf16Matrix(const Matrix& source) : rows_(source.rows), columns_(source.columns) {
  const int pairs = pairsOf(columns_);
  const std::size_t panelSize = static_cast<std::size_t>(pairs) * 2 * kBf16PanelRows;
  values_.resize(static_cast<std::size_t>(panelsOf(rows_)) * panelSize);
  parallelFor(panelsOf(rows_), 1, [&](std::int64_t begin, std::int64_t end) {
    std::vector<float> row(static_cast<std::size_t>(columns_));
    for (auto panel = begin; panel < end; ++panel) {
      std::uint16_t* out = values_.data() + panel * panelSize;
      std::fill(out, out + panelSize, std::uint16_t{0});
      for (int lane = 0; lane < kBf16PanelRows; ++lane) {
        const long r = panel * kBf16PanelRows + lane;
        if (r >= rows_) break;
        matrixRow(source, static_cast<int>(r), row.data());
        for (int j = 0; j < columns_; ++j)
          out[(j / 2 * kBf16PanelRows + lane) * 2 + j % 2] = bfloat16Bits(row[j]);
      }
    }
  });
}

Matrix Bf16Matrix::view() const {
  return {values_.data(), ElementType::bfloat16, rows_, columns_};
}

void gemmBf16(const Matrix& m, const float* x, int count, float beta, float* y, const float* bias) {
#if defined(__x86_64__)
  if (bf16ProductsAvailable()) {
    const TiledProduct product{m, x, count, beta, y, bias};
    parallelFor(product.tasks(), 1, [&](std::int64_t begin, std::int64_t end) {
      // Kept by each thread: a fresh one each product would be faulted in anew.
      thread_local std::vector<std::uint16_t> rounded;
      for (std::int64_t task = begin; task < end; ++task) product.run(task, rounded);
    });
    return;
  }
#endif
  throw std::logic_error("this processor has no bfloat16 products");
}

}  // namespace platform::ml::kernels
