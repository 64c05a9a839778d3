#include "Platform/ML/Kernels/Blas.h"

#include <algorithm>
#include <cstdint>

#include <cblas.h>

#include "Platform/ML/Kernels/Threads.h"

namespace platform::ml::kernels {

namespace {

CBLAS_TRANSPOSE blasTranspose(Transpose t) { return t == Transpose::yes ? CblasTrans : CblasNoTrans; }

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

std::int64_t grainFor(std::int64_t work, std::int64_t perItem) { return std::max<std::int64_t>(1, work / std::max<std::int64_t>(1, perItem)); }

}  // namespace

void gemm(Transpose transA, Transpose transB, int m, int n, int k, float alpha, const float* a, int lda,
          const float* b, int ldb, float beta, float* c, int ldc) {
  useOpenBlasSerially();
  // Split the rows of c; with a transposed a, its row r is a's column r.
  const long rowStep = transA == Transpose::yes ? 1 : lda;
  // At most one chunk a thread: each call to BLAS packs the whole of b again.
  const std::int64_t rowsPerChunk = std::max<std::int64_t>(grainFor(kProductGrain, static_cast<std::int64_t>(n) * k),
                                                           (m + threadCount() - 1) / threadCount());
  parallelFor(m, rowsPerChunk, [&](std::int64_t begin, std::int64_t end) {
    cblas_sgemm(CblasRowMajor, blasTranspose(transA), blasTranspose(transB), static_cast<int>(end - begin), n, k,
                alpha, a + begin * rowStep, lda, b, ldb, beta, c + begin * ldc, ldc);
  });
}

void gemv(Transpose trans, int m, int n, float alpha, const float* a, int lda, const float* x, float beta,
          float* y) {
  useOpenBlasSerially();
  if (trans == Transpose::no) {
    parallelFor(m, grainFor(kVectorGrain, n), [&](std::int64_t begin, std::int64_t end) {
      cblas_sgemv(CblasRowMajor, CblasNoTrans, static_cast<int>(end - begin), n, alpha, a + begin * lda, lda, x, 1,
                  beta, y + begin, 1);
    });
  } else {
    parallelFor(n, grainFor(kVectorGrain, m), [&](std::int64_t begin, std::int64_t end) {
      cblas_sgemv(CblasRowMajor, CblasTrans, m, static_cast<int>(end - begin), alpha, a + begin, lda, x, 1, beta,
                  y + begin, 1);
    });
  }
}

}  // namespace platform::ml::kernels
