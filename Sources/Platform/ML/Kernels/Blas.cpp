#include "Platform/ML/Kernels/Blas.h"

#include <cblas.h>

namespace platform::ml::kernels {

namespace {
CBLAS_TRANSPOSE blasTranspose(Transpose t) { return t == Transpose::yes ? CblasTrans : CblasNoTrans; }
}  // namespace

void gemm(Transpose transA, Transpose transB, int m, int n, int k, float alpha, const float* a,
          int lda, const float* b, int ldb, float beta, float* c, int ldc) {
  cblas_sgemm(CblasRowMajor, blasTranspose(transA), blasTranspose(transB), m, n, k, alpha, a, lda, b,
              ldb, beta, c, ldc);
}

void gemv(Transpose trans, int m, int n, float alpha, const float* a, int lda, const float* x,
          float beta, float* y) {
  cblas_sgemv(CblasRowMajor, blasTranspose(trans), m, n, alpha, a, lda, x, 1, beta, y, 1);
}

}  // namespace platform::ml::kernels
