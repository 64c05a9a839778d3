#include "Platform/ML/Kernels/MatrixProducts.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <type_traits>
#include <vector>

#include "Platform/ML/Kernels/Blas.h"
#include "Platform/ML/Kernels/HalfGemm.h"
#include "Platform/ML/Kernels/ProductTiles.h"
#include "Platform/ML/Kernels/Threads.h"
#include "Platform/ML/Kernels/VectorMath.h"

namespace platform::ml::kernels {

namespace {

// Tiles of at most this many rows and columns.
constexpr int kTileRows = 1024;
constexpr int kTileColumns = 256;

// Bands of `count` elements in units of `unit` (the last unit possibly partial), at most `most`
// elements a band unless a unit is more, split as evenly as the units allow.
struct Bands {
  int count, unit, units, bands;

  Bands(int count, int unit, int most)
      : count(count),
        unit(unit),
        units((count + unit - 1) / unit),
        bands((units + std::max(1, most / unit) - 1) / std::max(1, most / unit)) {}
  int start(std::int64_t band) const {
    return static_cast<int>(std::min<std::int64_t>(count, unit * (units * band / bands)));
  }
  int widest() const { return std::min(count, unit * ((units + bands - 1) / bands)); }
};

// Tiles have at most kTileColumns columns, and fewer where the depth is so great that their
// widened weights would take more than half of the thread's buffer; their results take the rest.
int mostColumns(int k) {
  return static_cast<int>(
      std::clamp<std::int64_t>(static_cast<std::int64_t>(kWidenedFloats / 2) / k, 1, kTileColumns));
}
int mostRows(int columns, int k) {
  const auto left = static_cast<std::int64_t>(kWidenedFloats) - std::int64_t{columns} * k;
  return static_cast<int>(std::clamp<std::int64_t>(left / columns, 1, kTileRows));
}

// The tiles of one product, set by its shape and units alone: OpenBLAS rounds an element
// differently as it falls elsewhere in a call, so the same calls on any number of threads give the
// same results.
struct Tiling {
  int m, n, k;
  Bands columns, rows;

  Tiling(int m, int n, int k, int rowUnit, int columnUnit)
      : m(m),
        n(n),
        k(k),
        columns(n, columnUnit, mostColumns(k)),
        rows(m, rowUnit, mostRows(columns.widest(), k)) {
    assert(static_cast<std::size_t>(columns.widest()) * (k + rows.widest()) <= kWidenedFloats);
  }
  std::int64_t tiles() const { return static_cast<std::int64_t>(rows.bands) * columns.bands; }
  // Tile t: bands of rows inside bands of columns, so that tiles that a thread takes in a row
  // share the widened weights of their columns.
  ProductGrid::Tile tile(std::int64_t t) const {
    const std::int64_t r = t % rows.bands, j = t / rows.bands;
    return {rows.start(r), rows.start(r + 1), columns.start(j), columns.start(j + 1)};
  }
};

// The columns of a matrix widened last into the thread's buffer.
struct Panel {
  const Matrix* matrix = nullptr;
  int column = -1;
};

// Rows of a tile's results, [rows, columns] in `c` with rows `stride` apart, to their places in
// y's blocks of columns, for the blocks before `end`: y holds m rows of each block.
template <class Out>
void storeTile(int m, const ProductGrid::Tile& tile, int columnBlock, int end, const float* c,
               long stride, Out* y) {
  for (int r = 0; r < tile.rowEnd - tile.row; ++r)
    for (int j = tile.column; j < std::min(tile.columnEnd, end);) {
      const int block = j / columnBlock;
      const int blockEnd = std::min(tile.columnEnd, (block + 1) * columnBlock);
      const float* in = c + r * stride + (j - tile.column);
      Out* out =
          y + (static_cast<std::size_t>(block) * m + tile.row + r) * columnBlock + j % columnBlock;
      if constexpr (std::is_same_v<Out, float>)
        std::copy(in, in + (blockEnd - j), out);
      else
        floatToHalf(in, out, static_cast<std::size_t>(blockEnd - j));
      j = blockEnd;
    }
}

// A tile's results [rows, columns] into the thread's buffer after its widened weights; returns
// where they are.
const float* productTile(const Tiling& tiling, const ProductGrid::Tile& tile, const float* xT,
                         const BiasedMatrix& product, float* block, Panel& panel) {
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
  return c;
}

// Every tile of every product, each handed with its results to store(matrix, tile, c).
template <class Store>
void productsOf(const Tiling& tiling, const float* xT, std::span<const BiasedMatrix> weights,
                const Store& store) {
  const std::int64_t tiles = tiling.tiles();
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
                  const auto tile = tiling.tile(index % tiles);
                  store(matrix, tile, productTile(tiling, tile, xT, weights[matrix], block, panel));
                }
              });
}

}  // namespace

void matrixProducts(int m, const float* xT, std::span<const BiasedMatrix> weights, int columnBlock,
                    float* y) {
  if (weights.empty() || m <= 0) return;
  const Tiling tiling(m, weights.front().weight.rows, weights.front().weight.columns, 1, 1);
  const std::size_t perMatrix = static_cast<std::size_t>(m) * tiling.n;
  productsOf(tiling, xT, weights, [&](std::size_t matrix, const auto& tile, const float* c) {
    storeTile(m, tile, columnBlock, tiling.n, c, tile.columnEnd - tile.column,
              y + matrix * perMatrix);
  });
}

namespace {

// A store of tiles' results, `stride` floats a row, as binary16 in y's blocks and int8 in the
// rounded matrices (see matrixProducts).
class HalvesAndRounded {
 public:
  HalvesAndRounded(int m, int n, std::size_t matrices, int columnBlock, std::uint16_t* y,
                   std::span<Int8Matrix> rounded)
      : m_(m),
        columnBlock_(columnBlock),
        roundedPerMatrix_(static_cast<int>(rounded.size() / matrices)),
        stored_(n - roundedPerMatrix_ * columnBlock),
        y_(y),
        rounded_(rounded) {
    assert(stored_ >= 0);
  }
  void operator()(std::size_t matrix, const ProductGrid::Tile& tile, const float* c,
                  long stride) const {
    storeTile(m_, tile, columnBlock_, stored_, c, stride,
              y_ + matrix * static_cast<std::size_t>(m_) * stored_);
    for (int j = std::max(tile.column, stored_); j < tile.columnEnd; j += columnBlock_)
      rounded_[matrix * roundedPerMatrix_ + (j - stored_) / columnBlock_].roundRows(
          tile.row, tile.rowEnd - tile.row, c + (j - tile.column), stride);
  }

 private:
  int m_, columnBlock_, roundedPerMatrix_, stored_;
  std::uint16_t* y_;
  std::span<Int8Matrix> rounded_;
};

}  // namespace

void matrixProducts(int m, const std::uint16_t* xRows, std::span<const BiasedMatrix> weights,
                    int columnBlock, std::uint16_t* y, std::span<Int8Matrix> rounded) {
  if (weights.empty() || m <= 0) return;
  const int n = weights.front().weight.rows;
  const HalvesAndRounded store(m, n, weights.size(), columnBlock, y, rounded);
  std::vector<TileProduct> products;
  for (const auto& product : weights)
    products.push_back({static_cast<const PackedMatrix*>(product.weight.data), product.bias});
  const int width = products.front().matrix->panelWidth();
  productTiles(products, xRows, m, {},
               [&](std::size_t matrix, int first, int rows, int panel, const void* out) {
                 const ProductGrid::Tile tile{first, first + rows, panel * width,
                                              std::min(n, (panel + 1) * width)};
                 store(matrix, tile, static_cast<const float*>(out), tile.columnEnd - tile.column);
               });
}

void matrixProducts(int m, const float* xT, std::span<const BiasedMatrix> weights, int columnBlock,
                    std::uint16_t* y, std::span<Int8Matrix> rounded) {
  if (weights.empty() || m <= 0) return;
  if (weights.front().weight.type == ElementType::bfloat16) {
    // x's rows in bfloat16 once, for every band of every product.
    const int k = weights.front().weight.columns;
    HalfBuffer xRows(static_cast<std::size_t>(m) * k);
    parallelFor(m, 64, [&](std::int64_t begin, std::int64_t end) {
      std::vector<float> row(static_cast<std::size_t>(k));
      for (auto r = begin; r < end; ++r) {
        for (int d = 0; d < k; ++d) row[d] = xT[static_cast<std::size_t>(d) * m + r];
        floatToBf16(row.data(), xRows.data() + r * k, row.size());
      }
    });
    return matrixProducts(m, xRows.data(), weights, columnBlock, y, rounded);
  }
  const int n = weights.front().weight.rows;
  const HalvesAndRounded store(m, n, weights.size(), columnBlock, y, rounded);
  // Tiles hold whole groups of rows and whole blocks where they round, so that each rounds whole
  // tiles of int8; a block of any width (a head of 8 or 24 columns) fills its last tile's lanes
  // in part, the rest standing for zeros.
  const bool rounds = !rounded.empty();
  const Tiling tiling(m, n, weights.front().weight.columns, rounds ? kInt8Group : 1,
                      rounds ? columnBlock : 1);
  productsOf(tiling, xT, weights, [&](std::size_t matrix, const auto& tile, const float* c) {
    store(matrix, tile, c, tile.columnEnd - tile.column);
  });
}

}  // namespace platform::ml::kernels
