// Matrix products on row-major float32 matrices, through OpenBLAS.
#pragma once

#include <cstdint>

namespace platform::ml::kernels {

enum class Transpose { no, yes };

// c[m, n] = alpha · op(a)[m, k] · op(b)[k, n] + beta · c (+ bias[n] on every row); leading
// dimensions in elements. The bias goes in tile by tile, while the tile is in cache.
void gemm(Transpose transA, Transpose transB, int m, int n, int k, float alpha, const float* a,
          int lda, const float* b, int ldb, float beta, float* c, int ldc,
          const float* bias = nullptr);

// The same on the calling thread only.
void gemmOnThisThread(Transpose transA, Transpose transB, int m, int n, int k, float alpha,
                      const float* a, int lda, const float* b, int ldb, float beta, float* c,
                      int ldc, const float* bias = nullptr);

// How a product c[m, n] of inner size k is cut into tiles for the threads: rowTiles bands of rows
// times columnTiles bands of columns, or one tile when it is too small to share.
struct ProductGrid {
  std::int64_t rowTiles = 1, columnTiles = 1;

  struct Tile {
    int row, rowEnd, column, columnEnd;
  };
  std::int64_t tiles() const { return rowTiles * columnTiles; }
  // Tile `index` (0 to tiles() - 1) of c[m, n].
  Tile tile(std::int64_t index, int m, int n) const {
    const std::int64_t r = index / columnTiles, j = index % columnTiles;
    return {static_cast<int>(m * r / rowTiles), static_cast<int>(m * (r + 1) / rowTiles),
            static_cast<int>(n * j / columnTiles), static_cast<int>(n * (j + 1) / columnTiles)};
  }
};
ProductGrid productGrid(int m, int n, int k);

// y[m] = alpha · a[m, n] · x + beta · y, or with aᵀ (then x has m and y n entries).
void gemv(Transpose trans, int m, int n, float alpha, const float* a, int lda, const float* x,
          float beta, float* y);

}  // namespace platform::ml::kernels
