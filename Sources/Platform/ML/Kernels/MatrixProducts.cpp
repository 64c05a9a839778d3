#include "Platform/ML/Kernels/MatrixProducts.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <type_traits>

#include "Platform/ML/Kernels/Blas.h"
#include "Platform/ML/Kernels/HalfGemm.h"
#include "Platform/ML/Kernels/Threads.h"
#include "Platform/ML/Kernels/VectorMath.h"

namespace platform::ml::kernels {

namespace {

// Tiles of at most this many rows and columns; fewer columns where the depth is so great that their
// widened weights would take more than half of the thread's buffer.
constexpr int kTileRows = 1024;
constexpr int kTileColumns = 256;

// The tiles of one product, set by its shape alone: OpenBLAS rounds an element differently as it
// falls elsewhere in a call, so the same calls on any number of threads give the same results.
struct Tiling {
  int m, n, k;
  int rowBands, columnBands;

  Tiling(int m, int n, int k) : m(m), n(n), k(k) {
    const auto half = static_cast<std::int64_t>(kWidenedFloats / 2);
    const int columns = static_cast<int>(std::clamp<std::int64_t>(half / k, 1, kTileColumns));
    const int rows = static_cast<int>(std::clamp<std::int64_t>(
        (static_cast<std::int64_t>(kWidenedFloats) - static_cast<std::int64_t>(columns) * k) /
            columns,
        1, kTileRows));
    rowBands = (m + rows - 1) / rows;
    columnBands = (n + columns - 1) / columns;
  }
  std::int64_t tiles() const { return static_cast<std::int64_t>(rowBands) * columnBands; }
  // Tile t: bands of rows inside bands of columns, so that tiles that a thread takes in a row
  // share the widened weights of their columns.
  ProductGrid::Tile tile(std::int64_t t) const {
    const std::int64_t r = t % rowBands, j = t / rowBands;
    return {static_cast<int>(m * r / rowBands), static_cast<int>(m * (r + 1) / rowBands),
            static_cast<int>(n * j / columnBands), static_cast<int>(n * (j + 1) / columnBands)};
  }
};

// The columns of a matrix widened last into the thread's buffer.
struct Panel {
  const Matrix* matrix = nullptr;
  int column = -1;
};

// Rows of a tile's results, [rows, columns] in `c`, to their places in y's blocks of columns.
template <class Out>
void storeTile(const Tiling& tiling, const ProductGrid::Tile& tile, int columnBlock, const float* c,
               Out* y) {
  const int columns = tile.columnEnd - tile.column;
  for (int r = 0; r < tile.rowEnd - tile.row; ++r)
    for (int j = tile.column; j < tile.columnEnd;) {
      const int block = j / columnBlock;
      const int end = std::min(tile.columnEnd, (block + 1) * columnBlock);
      const float* in = c + static_cast<std::size_t>(r) * columns + (j - tile.column);
      Out* out = y + (static_cast<std::size_t>(block) * tiling.m + tile.row + r) * columnBlock +
                 j % columnBlock;
      if constexpr (std::is_same_v<Out, float>)
        std::copy(in, in + (end - j), out);
      else
        floatToHalf(in, out, static_cast<std::size_t>(end - j));
      j = end;
    }
}

template <class Out>
void productTile(const Tiling& tiling, const ProductGrid::Tile& tile, const float* xT,
                 const BiasedMatrix& product, int columnBlock, float* block, Panel& panel, Out* y) {
  const int k = tiling.k;
  const int rows = tile.rowEnd - tile.row;
  const int columns = tile.columnEnd - tile.column;
  const float* w = block;
  if (product.weight.type == ElementType::float32) {
    w = static_cast<const float*>(product.weight.data) + static_cast<std::size_t>(tile.column) * k;
  } else if (panel.matrix != &product.weight || panel.column != tile.column) {
    halfToFloat(static_cast<const std::uint16_t*>(product.weight.data) +
                    static_cast<std::size_t>(tile.column) * k,
                block, static_cast<std::size_t>(columns) * k);
    panel = {&product.weight, tile.column};
  }
  // The results go through the block after the weights, while they are in cache.
  float* c = block + static_cast<std::size_t>(columns) * k;
  gemmOnThisThread(Transpose::yes, Transpose::yes, rows, columns, k, 1, xT + tile.row, tiling.m, w,
                   k, 0, c, columns, product.bias ? product.bias + tile.column : nullptr);
  storeTile(tiling, tile, columnBlock, c, y);
}

template <class Out>
void productsOf(int m, const float* xT, std::span<const BiasedMatrix> weights, int columnBlock,
                Out* y) {
  if (weights.empty() || m <= 0) return;
  const Tiling tiling(m, weights.front().weight.rows, weights.front().weight.columns);
  const std::int64_t tiles = tiling.tiles();
  const std::size_t perMatrix = static_cast<std::size_t>(m) * tiling.n;
  // One loop over the threads, each taking the next tile as it comes free: a loop's chunks are
  // whole runs of tiles, and a thread that started late or that the system holds back would keep
  // the others waiting for a run where it now delays them by one tile.
  const std::int64_t total = tiles * static_cast<std::int64_t>(weights.size());
  std::atomic<std::int64_t> next{0};
  parallelFor(std::min<std::int64_t>(total, threadsHere()), /*grain=*/1,
              [&](std::int64_t, std::int64_t) {
                float* const block = widenedWeights();
                Panel panel;
                for (std::int64_t index = next.fetch_add(1, std::memory_order_relaxed);
                     index < total; index = next.fetch_add(1, std::memory_order_relaxed)) {
                  const std::size_t matrix = static_cast<std::size_t>(index / tiles);
                  productTile(tiling, tiling.tile(index % tiles), xT, weights[matrix], columnBlock,
                              block, panel, y + matrix * perMatrix);
                }
              });
}

}  // namespace

void matrixProducts(int m, const float* xT, std::span<const BiasedMatrix> weights, int columnBlock,
                    float* y) {
  productsOf(m, xT, weights, columnBlock, y);
}

void matrixProducts(int m, const float* xT, std::span<const BiasedMatrix> weights, int columnBlock,
                    std::uint16_t* y) {
  productsOf(m, xT, weights, columnBlock, y);
}

}  // namespace platform::ml::kernels
