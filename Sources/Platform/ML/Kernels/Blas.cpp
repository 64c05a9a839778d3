#include "Platform/ML/Kernels/Blas.h"

#include <cblas.h>

#include <algorithm>
#include <cstdint>

#include "Platform/ML/Kernels/Threads.h"
#include "Platform/ML/Kernels/VectorMath.h"

namespace platform::ml::kernels {

namespace {

CBLAS_TRANSPOSE blasTranspose(Transpose t) {
  return t == Transpose::yes ? CblasTrans : CblasNoTrans;
}

// OpenBLAS runs single-threaded inside the kernels' own threads: one pool of workers instead of
// two pools spinning against each other.
void useOpenBlasSerially() {
  static const bool once = [] {
    openblas_set_num_threads(1);
    return true;
  }();
  (void)once;
}

// Multiply-adds per thread below which splitting a product costs more than it gains.
constexpr std::int64_t kProductGrain = 1 << 21;
constexpr std::int64_t kVectorGrain = 1 << 18;
constexpr std::int64_t kTilesPerThread = 4;

std::int64_t grainFor(std::int64_t work, std::int64_t perItem) {
  return std::max<std::int64_t>(1, work / std::max<std::int64_t>(1, perItem));
}

}  // namespace

ProductGrid productGrid(int m, int n, int k) {
  // Each call to BLAS packs its rows of a and its columns of b, so the grid is the one that packs
  // the least, (rows of a)·(columns split) + (columns of b)·(rows split).
  // Up to four tiles a thread, claimed as threads come free: a thread that the system holds back
  // or runs at half speed beside another process then delays the product by a small tile, not by
  // a whole share. One thread takes the product whole.
  const int threads = threadsHere();
  const std::int64_t tiles =
      std::clamp<std::int64_t>(static_cast<std::int64_t>(m) * n * k / kProductGrain, 1,
                               threads == 1 ? 1 : kTilesPerThread * threads);
  std::int64_t rowTiles = tiles, best = -1;
  for (std::int64_t rows = 1; rows <= tiles; ++rows) {
    const std::int64_t columns = tiles / rows;
    if (rows * columns != tiles || m / rows < 16 || n / columns < 16) continue;
    const std::int64_t packed =
        static_cast<std::int64_t>(m) * columns + static_cast<std::int64_t>(n) * rows;
    if (best < 0 || packed < best) best = packed, rowTiles = rows;
  }
  if (best < 0) rowTiles = std::min<std::int64_t>(tiles, m);
  return {rowTiles, best < 0 ? 1 : tiles / rowTiles};
}

void gemmOnThisThread(Transpose transA, Transpose transB, int m, int n, int k, float alpha,
                      const float* a, int lda, const float* b, int ldb, float beta, float* c,
                      int ldc, const float* bias) {
  useOpenBlasSerially();
  if (bias)
    for (int r = 0; r < m; ++r) {
      float* row = c + static_cast<long>(r) * ldc;
      if (beta == 0) {
        std::copy(bias, bias + n, row);
      } else {
        if (beta != 1)
          for (int j = 0; j < n; ++j) row[j] *= beta;
        addInPlace(row, bias, static_cast<std::size_t>(n));
      }
    }
  cblas_sgemm(CblasRowMajor, blasTranspose(transA), blasTranspose(transB), m, n, k, alpha, a, lda,
              b, ldb, bias ? 1 : beta, c, ldc);
}

void gemm(Transpose transA, Transpose transB, int m, int n, int k, float alpha, const float* a,
          int lda, const float* b, int ldb, float beta, float* c, int ldc, const float* bias) {
  const ProductGrid grid = productGrid(m, n, k);
  // Row r of op(a) and column j of op(b), as offsets into a and b.
  const long rowStep = transA == Transpose::yes ? 1 : lda;
  const long columnStep = transB == Transpose::yes ? ldb : 1;
  parallelFor(grid.tiles(), /*grain=*/1, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t tile = begin; tile < end; ++tile) {
      const ProductGrid::Tile t = grid.tile(tile, m, n);
      gemmOnThisThread(transA, transB, t.rowEnd - t.row, t.columnEnd - t.column, k, alpha,
                       a + t.row * rowStep, lda, b + t.column * columnStep, ldb, beta,
                       c + static_cast<long>(t.row) * ldc + t.column, ldc,
                       bias ? bias + t.column : nullptr);
    }
  });
}

void gemv(Transpose trans, int m, int n, float alpha, const float* a, int lda, const float* x,
          float beta, float* y) {
  useOpenBlasSerially();
  if (trans == Transpose::no) {
    // OpenBLAS sums rows in groups of four from the first of a call: ranges of whole groups sum
    // each row as one call over all of them would, whatever the thread count.
    constexpr std::int64_t kGroup = 4;
    parallelFor((m + kGroup - 1) / kGroup, grainFor(kVectorGrain, kGroup * n),
                [&](std::int64_t begin, std::int64_t end) {
                  const std::int64_t first = begin * kGroup;
                  const std::int64_t last = std::min<std::int64_t>(end * kGroup, m);
                  cblas_sgemv(CblasRowMajor, CblasNoTrans, static_cast<int>(last - first), n, alpha,
                              a + first * lda, lda, x, 1, beta, y + first, 1);
                });
  } else {
    parallelFor(n, grainFor(kVectorGrain, m), [&](std::int64_t begin, std::int64_t end) {
      cblas_sgemv(CblasRowMajor, CblasTrans, m, static_cast<int>(end - begin), alpha, a + begin,
                  lda, x, 1, beta, y + begin, 1);
    });
  }
}

}  // namespace platform::ml::kernels
