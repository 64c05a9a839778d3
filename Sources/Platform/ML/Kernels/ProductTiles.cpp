#include "Platform/ML/Kernels/ProductTiles.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "Platform/ML/Kernels/FloatBuffer.h"
#include "Platform/ML/Kernels/Threads.h"
#include "Platform/ML/Kernels/VectorMath.h"

namespace platform::ml::kernels {

namespace {

// A thread's room for a tile's rows and results, kept for the thread's life: fresh memory each
// time would be faulted in page by page.
std::byte* threadBuffer(FloatBuffer& buffer, std::size_t bytes) {
  buffer.resize((bytes + sizeof(float) - 1) / sizeof(float));
  return reinterpret_cast<std::byte*>(buffer.data());
}

}  // namespace

TileStore copiedTo(const PackedMatrix& m, DnnlType results, void* y) {
  return [&m, element = bytesOf(results), y](std::size_t, int first, int rows, int panel,
                                             const void* out) {
    const std::size_t bytes = m.panelColumns(panel) * element;
    auto* to = static_cast<std::byte*>(y) +
               (static_cast<std::size_t>(first) * m.outputs() + panel * m.panelWidth()) * element;
    for (int r = 0; r < rows; ++r)
      std::memcpy(to + r * m.outputs() * element, static_cast<const std::byte*>(out) + r * bytes,
                  bytes);
  };
}

TileStore addedTo(const PackedMatrix& m, const float* addend, float* y) {
  return [&m, addend, y](std::size_t, int first, int rows, int panel, const void* out) {
    const int columns = m.panelColumns(panel);
    for (int r = 0; r < rows; ++r) {
      const std::size_t at =
          static_cast<std::size_t>(first + r) * m.outputs() + panel * m.panelWidth();
      const float* results = static_cast<const float*>(out) + static_cast<std::size_t>(r) * columns;
      if (addend != y) std::copy_n(addend + at, columns, y + at);
      addInPlace(y + at, results, static_cast<std::size_t>(columns));
    }
  };
}

namespace {

// The product of one term of a tile: of a whole or a last band of rows with a whole or a last
// panel, as the term's place in a sum asks.
class TileShapes {
 public:
  TileShapes(const PackedMatrix& m, int count, DnnlType results, bool bias, bool accumulate,
             bool gelu) {
    const int bands = (count + kBandRows - 1) / kBandRows;
    for (int lastBand : {0, 1})
      for (int lastPanel : {0, 1})
        shapes_[lastBand][lastPanel] =
            &DnnlMatmul::of({.rows = lastBand ? count - (bands - 1) * kBandRows : kBandRows,
                             .depth = m.inputs(),
                             .columns = lastPanel ? m.panelColumns(m.panels() - 1) : m.panelWidth(),
                             .input = m.type(),
                             .output = results,
                             .weights = m.layout(),
                             .bias = bias,
                             .accumulate = accumulate,
                             .gelu = gelu});
  }
  const DnnlMatmul& of(bool lastBand, bool lastPanel) const {
    return *shapes_[lastBand][lastPanel];
  }

 private:
  const DnnlMatmul* shapes_[2][2];
};

// tile(product, first, rows, panel, out) for every tile of `products` products of m's shape over
// `count` rows, spread over the threads: one loop over them, each taking the next run of tiles as
// it comes free, so that a thread the system holds back delays the others by one run at most. A
// run is a tile, or some bands of a panel where the panel is made for each thread that takes it:
// as few runs as keep every thread busy to the end, so that a panel is made a few times a product
// rather than once a tile. The bands of a panel follow each other, so that a thread keeps its
// panel in cache across the tiles it takes of it.
template <class Tile>
void everyTile(const PackedMatrix& m, std::size_t products, int count, DnnlType results,
               const Tile& tile) {
  if (products == 0 || count <= 0) return;
  const int bands = (count + kBandRows - 1) / kBandRows;
  const auto panels = static_cast<std::int64_t>(m.panels()) * static_cast<std::int64_t>(products);
  const int wanted = static_cast<int>(
      std::clamp<std::int64_t>((3 * threadsHere() + panels - 1) / panels, 1, bands));
  const int run = m.stages() ? (bands + wanted - 1) / wanted : 1;
  const int runs = (bands + run - 1) / run;
  const std::int64_t perProduct = static_cast<std::int64_t>(m.panels()) * runs;
  const std::int64_t total = perProduct * static_cast<std::int64_t>(products);
  std::atomic<std::int64_t> next{0};
  parallelFor(std::min<std::int64_t>(total, threadsHere()), 1, [&](std::int64_t, std::int64_t) {
    thread_local FloatBuffer resultsBuffer;
    std::byte* out = threadBuffer(
        resultsBuffer, kBandRows * static_cast<std::size_t>(m.panelWidth()) * bytesOf(results));
    for (std::int64_t t = next.fetch_add(1, std::memory_order_relaxed); t < total;
         t = next.fetch_add(1, std::memory_order_relaxed)) {
      const auto product = static_cast<std::size_t>(t / perProduct);
      const auto panel = static_cast<int>(t % perProduct / runs);
      const int firstBand = static_cast<int>(t % runs) * run;
      for (int band = firstBand; band < std::min(bands, firstBand + run); ++band) {
        const int first = band * kBandRows;
        tile(product, first, std::min(kBandRows, count - first), panel, out);
      }
    }
  });
}

}  // namespace

void productTiles(std::span<const TileProduct> products, int count, const TileRows& gather,
                  const TileResults& results, const TileStore& store) {
  if (products.empty()) return;
  const PackedMatrix& m = *products.front().matrix;
  const TileShapes shapes(m, count, results.type, products.front().bias != nullptr, false,
                          results.gelu);
  everyTile(
      m, products.size(), count, results.type,
      [&](std::size_t product, int first, int rows, int panel, std::byte* out) {
        const TileProduct& p = products[product];
        shapes.of(first + rows == count, panel == m.panels() - 1)
            .run(gather(first, rows), p.matrix->panel(panel), out,
                 p.bias ? p.bias + static_cast<std::ptrdiff_t>(panel) * m.panelWidth() : nullptr);
        store(product, first, rows, panel, out);
      });
}

void productTiles(std::span<const TileProduct> products, const void* x, int count,
                  const TileResults& results, const TileStore& store) {
  if (products.empty()) return;
  const std::size_t rowBytes = static_cast<std::size_t>(products.front().matrix->inputs()) *
                               bytesOf(products.front().matrix->type());
  productTiles(
      products, count,
      [&](int first, int) {
        return static_cast<const std::byte*>(x) + static_cast<std::size_t>(first) * rowBytes;
      },
      results, store);
}

void sumTiles(std::span<const TileTerm> terms, const float* bias, int count,
              const TileResults& results, const TileStore& store) {
  if (terms.empty()) return;
  const PackedMatrix& m = *terms.front().matrix;
  const std::size_t rowBytes = static_cast<std::size_t>(m.inputs()) * bytesOf(m.type());
  // The first term writes the tile, with the bias; the others add to it, the last with GELU.
  const bool single = terms.size() == 1;
  const TileShapes first(m, count, results.type, bias != nullptr, false, single && results.gelu),
      middle(m, count, results.type, false, true, false),
      last(m, count, results.type, false, true, results.gelu);
  everyTile(m, 1, count, results.type,
            [&](std::size_t, int row, int rows, int panel, std::byte* out) {
              const bool lastBand = row + rows == count, lastPanel = panel == m.panels() - 1;
              for (std::size_t i = 0; i < terms.size(); ++i) {
                const TileShapes& shapes = i == 0 ? first : i + 1 == terms.size() ? last : middle;
                shapes.of(lastBand, lastPanel)
                    .run(static_cast<const std::byte*>(terms[i].x) +
                             static_cast<std::size_t>(row) * rowBytes,
                         terms[i].matrix->panel(panel), out,
                         i == 0 && bias ? bias + static_cast<std::ptrdiff_t>(panel) * m.panelWidth()
                                        : nullptr);
              }
              store(0, row, rows, panel, out);
            });
}

}  // namespace platform::ml::kernels
