#include "Platform/ML/Ops/PackedLinear.h"

#include <cstddef>
#include <cstring>

#include "Platform/ML/Kernels/ProductTiles.h"

namespace platform::ml::ops {

void PackedLinear::apply(const void* x, int rows, void* y) const {
  const kernels::TileProduct products[] = {{weight.get(), bias}};
  kernels::productTiles(products, x, rows, {type(), activation == Activation::gelu},
                        kernels::copiedTo(*weight, type(), y));
}

void PackedLinear::accumulate(const void* x, int rows, float* y) const {
  const kernels::TileProduct products[] = {{weight.get(), bias}};
  kernels::productTiles(products, x, rows, {}, kernels::addedTo(*weight, y, y));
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
        for (int j = 0; j < columns; j += block) {
          auto* to = static_cast<std::byte*>(y) +
                     (static_cast<std::size_t>((panel * width + j) / block) * rows + first) * bytes;
          const auto* from = static_cast<const std::byte*>(out) + j * element;
          for (int r = 0; r < count; ++r)
            std::memcpy(to + r * bytes, from + static_cast<std::size_t>(r) * columns * element,
                        bytes);
        }
      });
}

}  // namespace platform::ml::ops
