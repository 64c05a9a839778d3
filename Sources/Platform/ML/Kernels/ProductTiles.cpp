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

void productTiles(std::span<const TileProduct> products, int count, const TileRows& gather,
                  const TileResults& results, const TileStore& store) {
  if (products.empty() || count <= 0) return;
  const PackedMatrix& first = *products.front().matrix;
  const int inputs = first.inputs();
  const int bands = (count + kBandRows - 1) / kBandRows;
  const int lastRows = count - (bands - 1) * kBandRows;
  const int lastColumns = first.panelColumns(first.panels() - 1);
  const bool biased = products.front().bias != nullptr;
  // The products of a whole or a last band with a whole or a last panel.
  const DnnlMatmul* shapes[2][2];
  for (int lastBand : {0, 1})
    for (int lastPanel : {0, 1})
      shapes[lastBand][lastPanel] =
          &DnnlMatmul::of({.rows = lastBand ? lastRows : kBandRows,
                           .depth = inputs,
                           .columns = lastPanel ? lastColumns : first.panelWidth(),
                           .input = first.type(),
                           .output = results.type,
                           .weights = first.layout(),
                           .bias = biased,
                           .gelu = results.gelu});
  const std::int64_t perProduct = static_cast<std::int64_t>(first.panels()) * bands;
  const std::int64_t total = perProduct * static_cast<std::int64_t>(products.size());
  // One loop over the threads, each taking the next tile as it comes free, so that a thread the
  // system holds back delays the others by one tile at most. The bands of a panel follow each
  // other, so that a thread keeps its panel in cache across the tiles it takes of it.
  std::atomic<std::int64_t> next{0};
  parallelFor(std::min<std::int64_t>(total, threadsHere()), 1, [&](std::int64_t, std::int64_t) {
    thread_local FloatBuffer rowsBuffer, resultsBuffer;
    std::byte* rows = threadBuffer(
        rowsBuffer, kBandRows * static_cast<std::size_t>(inputs) * bytesOf(first.type()));
    std::byte* out =
        threadBuffer(resultsBuffer, kBandRows * static_cast<std::size_t>(first.panelWidth()) *
                                        bytesOf(results.type));
    for (std::int64_t t = next.fetch_add(1, std::memory_order_relaxed); t < total;
         t = next.fetch_add(1, std::memory_order_relaxed)) {
      const auto product = static_cast<std::size_t>(t / perProduct);
      const auto panel = static_cast<int>(t % perProduct / bands);
      const auto band = static_cast<int>(t % bands);
      const int firstRow = band * kBandRows;
      const bool lastBand = band == bands - 1, lastPanel = panel == first.panels() - 1;
      const TileProduct& p = products[product];
      const void* x = gather(firstRow, lastBand ? lastRows : kBandRows, rows);
      shapes[lastBand][lastPanel]->run(
          x, p.matrix->panel(panel), out,
          p.bias ? p.bias + static_cast<std::ptrdiff_t>(panel) * first.panelWidth() : nullptr);
      store(product, firstRow, lastBand ? lastRows : kBandRows, panel, out);
    }
  });
}

void productTiles(std::span<const TileProduct> products, const void* x, int count,
                  const TileResults& results, const TileStore& store) {
  if (products.empty()) return;
  const std::size_t rowBytes = static_cast<std::size_t>(products.front().matrix->inputs()) *
                               bytesOf(products.front().matrix->type());
  productTiles(
      products, count,
      [&](int first, int, void*) {
        return static_cast<const std::byte*>(x) + static_cast<std::size_t>(first) * rowBytes;
      },
      results, store);
}

}  // namespace platform::ml::kernels
