#include "Platform/ML/Kernels/HalfGemm.h"

#include <algorithm>
#include <memory>

#include "Platform/ML/Kernels/Blas.h"
#include "Platform/ML/Kernels/Threads.h"
#include "Platform/ML/Kernels/VectorMath.h"

namespace platform::ml::kernels {

namespace {

// A block of w widened at once: rows (columns of y) by depth (columns of w), 2 MB at most. Each
// product call packs its rows of x again, so the blocks take a tile's whole width where they
// can; the depth is cut instead, which costs only a pass over y per cut, as OpenBLAS cuts it
// anyway. Products of a window's width on one thread came out within 1% of float32 weights.
constexpr int kBlockDepth = 256;
constexpr int kBlockRows = static_cast<int>(kWidenedFloats / kBlockDepth);

}  // namespace

float* widenedWeights() {
  // Allocating it per product would cost page faults every time.
  thread_local const std::unique_ptr<float[]> block =
      std::make_unique_for_overwrite<float[]>(kWidenedFloats);
  return block.get();
}

void gemmHalfWeights(int m, int n, int k, const float* x, const std::uint16_t* w, float beta,
                     float* y, const float* bias) {
  const ProductGrid grid = productGrid(m, n, k);
  parallelFor(grid.tiles(), /*grain=*/1, [&](std::int64_t begin, std::int64_t end) {
    float* const block = widenedWeights();
    for (std::int64_t index = begin; index < end; ++index) {
      const ProductGrid::Tile tile = grid.tile(index, m, n);
      for (int column = tile.column; column < tile.columnEnd; column += kBlockRows) {
        const int rows = std::min(kBlockRows, tile.columnEnd - column);
        for (int depth = 0; depth < k; depth += kBlockDepth) {
          const int span = std::min(kBlockDepth, k - depth);
          for (int r = 0; r < rows; ++r)
            halfToFloat(w + static_cast<long>(column + r) * k + depth, block + r * span,
                        static_cast<std::size_t>(span));
          gemmOnThisThread(Transpose::no, Transpose::yes, tile.rowEnd - tile.row, rows, span, 1,
                           x + static_cast<long>(tile.row) * k + depth, k, block, span,
                           depth == 0 ? beta : 1, y + static_cast<long>(tile.row) * n + column, n,
                           depth == 0 && bias ? bias + column : nullptr);
        }
      }
    }
  });
}

}  // namespace platform::ml::kernels
