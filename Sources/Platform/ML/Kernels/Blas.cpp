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

void gemm(Transpose transA, Transpose transB, int m, int n, int k, float alpha, const float* a,
          int lda, const float* b, int ldb, float beta, float* c, int ldc, const float* bias) {
  useOpenBlasSerially();
  // Tiles of c: each call to BLAS packs its rows of a and its columns of b, so the grid is the one
  // that packs the least, (rows of a)·(columns split) + (columns of b)·(rows split).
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
  const std::int64_t columnTiles = best < 0 ? 1 : tiles / rowTiles;
  // Row r of op(a) and column j of op(b), as offsets into a and b.
  const long rowStep = transA == Transpose::yes ? 1 : lda;
  const long columnStep = transB == Transpose::yes ? ldb : 1;
  parallelFor(rowTiles * columnTiles, /*grain=*/1, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t tile = begin; tile < end; ++tile) {
      const std::int64_t r0 = m * (tile / columnTiles) / rowTiles,
                         r1 = m * (tile / columnTiles + 1) / rowTiles;
      const std::int64_t c0 = n * (tile % columnTiles) / columnTiles,
                         c1 = n * (tile % columnTiles + 1) / columnTiles;
      if (bias)
        for (std::int64_t r = r0; r < r1; ++r) {
          float* row = c + r * ldc + c0;
          if (beta == 0) {
            std::copy(bias + c0, bias + c1, row);
          } else {
            if (beta != 1)
              for (std::int64_t j = 0; j < c1 - c0; ++j) row[j] *= beta;
            addInPlace(row, bias + c0, static_cast<std::size_t>(c1 - c0));
          }
        }
      cblas_sgemm(CblasRowMajor, blasTranspose(transA), blasTranspose(transB),
                  static_cast<int>(r1 - r0), static_cast<int>(c1 - c0), k, alpha, a + r0 * rowStep,
                  lda, b + c0 * columnStep, ldb, bias ? 1 : beta, c + r0 * ldc + c0, ldc);
    }
  });
}

void gemv(Transpose trans, int m, int n, float alpha, const float* a, int lda, const float* x,
          float beta, float* y) {
  useOpenBlasSerially();
  if (trans == Transpose::no) {
    parallelFor(m, grainFor(kVectorGrain, n), [&](std::int64_t begin, std::int64_t end) {
      cblas_sgemv(CblasRowMajor, CblasNoTrans, static_cast<int>(end - begin), n, alpha,
                  a + begin * lda, lda, x, 1, beta, y + begin, 1);
    });
  } else {
    parallelFor(n, grainFor(kVectorGrain, m), [&](std::int64_t begin, std::int64_t end) {
      cblas_sgemv(CblasRowMajor, CblasTrans, m, static_cast<int>(end - begin), alpha, a + begin,
                  lda, x, 1, beta, y + begin, 1);
    });
  }
}

}  // namespace platform::ml::kernels
