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

// The thread's room for a tile's results.
std::byte* tileBuffer(std::size_t bytes) {
  thread_local FloatBuffer buffer;
  return threadBuffer(buffer, bytes);
}

// tile(product, first, rows, panel, out) for every tile of `products` products of m's shape over
// `count` rows, spread over the threads, each taking the next tile as it comes free, so that a
// thread the system holds back delays the others by one tile at most. The bands of a panel follow
// each other, so that a thread keeps its panel in cache across the tiles it takes of it; where a
// panel is made for each thread that takes it, a thread keeps to a panel while it has bands left,
// so that a panel is made about once a product rather than once a tile.
template <class Tile>
void everyTile(const PackedMatrix& m, std::size_t products, int count, DnnlType results,
               const Tile& tile) {
  if (products == 0 || count <= 0) return;
  const int bands = (count + kBandRows - 1) / kBandRows;
  const auto panels = static_cast<std::int64_t>(m.panels()) * static_cast<std::int64_t>(products);
  const std::size_t bytes = kBandRows * static_cast<std::size_t>(m.panelWidth()) * bytesOf(results);
  // Panel `unit` counts the panels of every product in turn.
  const auto run = [&](std::int64_t unit, int band) {
    const int first = band * kBandRows;
    tile(static_cast<std::size_t>(unit / m.panels()), first, std::min(kBandRows, count - first),
         static_cast<int>(unit % m.panels()), tileBuffer(bytes));
  };
  if (m.stages()) return parallelForGroups(panels, bands, run);
  const std::int64_t total = panels * bands;
  std::atomic<std::int64_t> next{0};
  parallelFor(std::min<std::int64_t>(total, threadsHere()), 1, [&](std::int64_t, std::int64_t) {
    for (std::int64_t t = next.fetch_add(1, std::memory_order_relaxed); t < total;
         t = next.fetch_add(1, std::memory_order_relaxed))
      run(t / bands, static_cast<int>(t % bands));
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
