/*
 * Runs products of packed weights through the tile kernel, with a store callback deciding what
 * becomes of each finished tile. apply copies the tile into y in the weight's type, with GELU when
 * the activation asks for it. accumulate adds into float y and can report bands of rows as they
 * complete. applyInBlocks scatters each tile's columns into consecutive [rows, block] arrays.
 */
#include "Platform/ML/Ops/PackedLinear.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <vector>

#include "Platform/ML/Kernels/ProductTiles.h"

namespace platform::ml::ops {

void PackedLinear::apply(const void* x, int rows, void* y) const {
  const kernels::TileProduct products[] = {{weight.get(), bias}};
  kernels::productTiles(products, x, rows, {type(), activation == Activation::gelu},
                        kernels::copiedTo(*weight, type(), y));
}

void PackedLinear::accumulate(const void* x, int rows, float* y, const RowsDone& done) const {
  const kernels::TileProduct products[] = {{weight.get(), bias}};
  const kernels::TileStore added = kernels::addedTo(*weight, y, y);
  // Without a callback there is nothing to count, so the plain adding store is used.
  if (!done) return kernels::productTiles(products, x, rows, {}, added);
  // The panels of each band stored so far: the last one's thread hands the band on.
  std::vector<std::atomic<int>> stored(
      static_cast<std::size_t>((rows + kernels::kBandRows - 1) / kernels::kBandRows));
  kernels::productTiles(
      products, x, rows, {},
      [&](std::size_t product, int first, int count, int panel, const void* out) {
        added(product, first, count, panel, out);
        // Each band counts its stored panels. Only the thread whose increment reaches the panel
        // count sees that value, so done runs once per band, after all its panels are added.
        // acq_rel makes the other threads' additions to y visible to that thread.
        if (stored[first / kernels::kBandRows].fetch_add(1, std::memory_order_acq_rel) + 1 ==
            weight->panels())
          done(first, count);
      });
}

void PackedLinear::applyInBlocks(const void* x, int rows, int block, void* y) const {
  const kernels::TileProduct products[] = {{weight.get(), bias}};
  const std::size_t element = kernels::bytesOf(type());
  const int width = weight->panelWidth();
  kernels::productTiles(
      products, x, rows, {type()},
      [&](std::size_t, int first, int count, int panel, const void* out) {
        const int columns = weight->panelColumns(panel);
        const std::size_t bytes = static_cast<std::size_t>(block) * element;
        // Each block's index is its output column divided by block; with block 64 and a panel
        // width of 256, column 64 of panel 1 goes to block (256 + 64) / 64 = 5.
        for (int j = 0; j < columns; j += block) {
          // Block k starts k·rows·block elements into y, and row first + r of that block lies
          // (first + r)·block elements further on.
          auto* to = static_cast<std::byte*>(y) +
                     (static_cast<std::size_t>((panel * width + j) / block) * rows + first) * bytes;
          // In the tile, rows lie `columns` elements apart, the width of this panel.
          const auto* from = static_cast<const std::byte*>(out) + j * element;
          for (int r = 0; r < count; ++r)
            std::memcpy(to + r * bytes, from + static_cast<std::size_t>(r) * columns * element,
                        bytes);
        }
      });
}

}  // namespace platform::ml::ops
