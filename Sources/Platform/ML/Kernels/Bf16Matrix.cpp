/*
 * Packs a weight matrix [outputs, inputs] into panels of panelColumns outputs. Each panel is
 * reordered into the bfloat16 layout of one Bf16Matmul that multiplies kBf16TileRows rows of x by
 * the panel. A product is cut into tiles of one band of x rows and one panel. bf16Tiles hands
 * tiles out through a shared counter, fills each band through the band callback and passes each
 * tile's float32 results to the tile callback. The two gemmBf16 overloads write those results as
 * float32 or as bfloat16 blocks, with bias.
 */
#include "Platform/ML/Kernels/Bf16Matrix.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "Platform/ML/Kernels/Threads.h"

namespace platform::ml::kernels {

namespace {

// Outputs a panel aims at: a tile's results (192 KB) stay in a core's second-level cache, and a
// window's products have enough tiles for eight threads.
constexpr int kPanelColumns = 256;

// Width is unit × clamp(256 / unit, 1, units needed). For rows 1000 and unit 64 this is 256. For
// rows 100 and unit 64 it is 128. For unit 384 it is 384, since 256 / 384 is 0 and is clamped to
// 1.
int panelColumnsFor(int rows, int unit) {
  const int units = (rows + unit - 1) / unit;
  return unit * std::clamp(kPanelColumns / unit, 1, units);
}

}  // namespace

Bf16Matrix::Bf16Matrix(const Matrix& source, int unit)
    : rows_(source.rows),
      columns_(source.columns),
      panelColumns_(panelColumnsFor(source.rows, unit)) {
  panels_ = (rows_ + panelColumns_ - 1) / panelColumns_;
  // All panels share one shape, so one product, with the inputs as depth, serves every panel.
  product_ = &Bf16Matmul::of(kBf16TileRows, columns_, panelColumns_, Bf16Weights::reordered);
  panelSize_ = product_->weightsBytes();
  panelBytes_.resize(panelSize_ * panels_);
  parallelFor(panels_, 1, [&](std::int64_t begin, std::int64_t end) {
    std::vector<float> panel(static_cast<std::size_t>(panelColumns_) * columns_);
    for (auto p = begin; p < end; ++p) {
      const int first = static_cast<int>(p) * panelColumns_;
      const int outputs = std::min(panelColumns_, rows_ - first);
      // The panel holds `outputs` rows of columns_ inputs each, which is the form reorderWeights
      // reads with stride columns_.
      matrixRows(source, first, outputs, panel.data());
      // The buffer is reused for each panel of a range, so the padding is cleared every time.
      // Padded outputs then give zero results.
      std::fill(panel.begin() + static_cast<long>(outputs) * columns_, panel.end(), 0.0f);
      product_->reorderWeights(panel.data(), columns_, panelBytes_.data() + p * panelSize_);
    }
  });
}

Matrix Bf16Matrix::view() const {
  return {this, ElementType::bfloat16, rows_, columns_};
}

void Bf16Matrix::panelProduct(int panel, const std::uint16_t* x, float* out) const {
  product_->run(x, panelBytes_.data() + static_cast<std::size_t>(panel) * panelSize_, out);
}

void bf16Tiles(std::span<const Bf16Matrix* const> matrices, int count, const Bf16Band& band,
               const Bf16Tile& tile) {
  if (matrices.empty() || count <= 0) return;
  const Bf16Matrix& m = *matrices.front();
  const int bands = (count + kBf16TileRows - 1) / kBf16TileRows;
  // Tile t splits band-major as b·perMatrix + matrix·panels + panel. With 3 panels and 2 matrices,
  // t = 10 gives band 1, matrix 1 and panel 1. Depth comes from the first matrix, so all matrices
  // must share its shape.
  const std::int64_t perMatrix = static_cast<std::int64_t>(m.panels()) * matrices.size();
  const std::int64_t total = bands * perMatrix;
  const int depth = m.view().columns;
  // One loop over the threads, each taking the next tile as it comes free, so that a thread the
  // system holds back delays the others by one tile at most. Tiles of one band follow each other,
  // and a thread that takes several rounds the band's rows once.
  std::atomic<std::int64_t> next{0};
  // The ranges are ignored: this only starts min(total, threads) workers, each pulling indices
  // from `next`. A relaxed counter is enough, because it only has to hand out distinct indices.
  parallelFor(std::min<std::int64_t>(total, threadsHere()), 1, [&](std::int64_t, std::int64_t) {
    thread_local std::vector<std::uint16_t> rows;
    thread_local FloatBuffer out;
    rows.resize(static_cast<std::size_t>(kBf16TileRows) * depth);
    out.resize(static_cast<std::size_t>(kBf16TileRows) * m.panelColumns());
    // -1 means no band is held yet. Because a band's tiles are consecutive, a thread rounds rows
    // again only when the band changes.
    int prepared = -1;
    for (std::int64_t t = next.fetch_add(1, std::memory_order_relaxed); t < total;
         t = next.fetch_add(1, std::memory_order_relaxed)) {
      const auto b = static_cast<int>(t / perMatrix);
      const auto matrix = static_cast<std::size_t>(t % perMatrix / m.panels());
      const auto panel = static_cast<int>(t % m.panels());
      const int first = b * kBf16TileRows;
      const int here = std::min(kBf16TileRows, count - first);
      if (prepared != b) {
        band(first, here, rows.data());
        // The thread-local buffer still holds the previous band, so rows past `here` in a short
        // last band must be cleared.
        std::fill(rows.begin() + static_cast<long>(here) * depth, rows.end(), std::uint16_t{0});
        prepared = b;
      }
      matrices[matrix]->panelProduct(panel, rows.data(), out.data());
      tile(matrix, first, here, panel, out.data());
    }
  });
}

namespace {

const Bf16Matrix& matrixOf(const Matrix& m) {
  // Views of any other element type, or with no data, are rejected.
  if (m.type != ElementType::bfloat16 || !m.data)
    throw std::logic_error("a bfloat16 product needs a Bf16Matrix view");
  return *static_cast<const Bf16Matrix*>(m.data);
}

Bf16Band roundedRowsOf(const float* x, int columns) {
  // Captures x by pointer, so x must stay valid until bf16Tiles returns. A band is rows·columns
  // contiguous floats.
  return [x, columns](int first, int rows, std::uint16_t* out) {
    floatToBf16(x + static_cast<long>(first) * columns, out,
                static_cast<std::size_t>(rows) * columns);
  };
}

}  // namespace

void gemmBf16(const Matrix& m, const float* x, int count, float beta, float* y, const float* bias) {
  const Bf16Matrix& matrix = matrixOf(m);
  const int width = matrix.panelColumns();
  const Bf16Matrix* const matrices[] = {&matrix};
  bf16Tiles(matrices, count, roundedRowsOf(x, m.columns),
            [&](std::size_t, int first, int rows, int panel, float* out) {
              const int column = panel * width;
              // Clipping to m.rows drops the last panel's padded outputs; y rows are m.rows apart.
              // With beta zero, y is never read, so a NaN already in it cannot carry into the
              // result.
              const int columns = std::min(width, m.rows - column);
              for (int r = 0; r < rows; ++r) {
                const float* in = out + static_cast<long>(r) * width;
                float* row = y + static_cast<long>(first + r) * m.rows + column;
                for (int j = 0; j < columns; ++j)
                  row[j] =
                      in[j] + (bias ? bias[column + j] : 0.0f) + (beta == 0 ? 0.0f : beta * row[j]);
              }
            });
}

void gemmBf16(const Matrix& m, const float* x, int count, std::uint16_t* y, int columnBlock,
              const float* bias) {
  const Bf16Matrix& matrix = matrixOf(m);
  const int width = matrix.panelColumns();
  const Bf16Matrix* const matrices[] = {&matrix};
  bf16Tiles(matrices, count, roundedRowsOf(x, m.columns),
            [&](std::size_t, int first, int rows, int panel, float* out) {
              const int column = panel * width;
              const int columns = std::min(width, m.rows - column);
              thread_local std::vector<float> row;
              row.resize(static_cast<std::size_t>(columnBlock));
              for (int j = 0; j < columns; j += columnBlock) {
                // y is laid out [block][count][columnBlock]. With columnBlock 64, width 256, panel
                // 1 and j = 64, the column is 320, so block 5, and row r starts at (5·count +
                // first + r)·64.
                const int block = (column + j) / columnBlock;
                for (int r = 0; r < rows; ++r) {
                  const float* in = out + static_cast<long>(r) * width + j;
                  for (int c = 0; c < columnBlock; ++c)
                    row[c] = in[c] + (bias ? bias[column + j + c] : 0.0f);
                  floatToBf16(row.data(),
                              y + (static_cast<long>(block) * count + first + r) * columnBlock,
                              static_cast<std::size_t>(columnBlock));
                }
              }
            });
}

}  // namespace platform::ml::kernels
