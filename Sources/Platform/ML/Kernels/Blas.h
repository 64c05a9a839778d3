// Matrix products on row-major float32 matrices, through OpenBLAS.
#pragma once

namespace platform::ml::kernels {

enum class Transpose { no, yes };

// c[m, n] = alpha · op(a)[m, k] · op(b)[k, n] + beta · c (+ bias[n] on every row); leading
// dimensions in elements. The bias goes in tile by tile, while the tile is in cache.
void gemm(Transpose transA, Transpose transB, int m, int n, int k, float alpha, const float* a,
          int lda, const float* b, int ldb, float beta, float* c, int ldc,
          const float* bias = nullptr);

// y[m] = alpha · a[m, n] · x + beta · y, or with aᵀ (then x has m and y n entries).
void gemv(Transpose trans, int m, int n, float alpha, const float* a, int lda, const float* x,
          float beta, float* y);

}  // namespace platform::ml::kernels
