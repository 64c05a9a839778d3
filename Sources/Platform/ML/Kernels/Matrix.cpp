#include "Platform/ML/Kernels/Matrix.h"

#include "Platform/ML/Kernels/Blas.h"
#include "Platform/ML/Kernels/HalfGemm.h"
#include "Platform/ML/Kernels/HalfGemv.h"

namespace platform::ml::kernels {

void matrixVector(const Matrix& m, const float* x, float beta, float* y) {
  if (m.type == ElementType::float16)
    gemvHalf(m.rows, m.columns, static_cast<const std::uint16_t*>(m.data), m.columns, x, beta, y);
  else
    gemv(Transpose::no, m.rows, m.columns, 1, static_cast<const float*>(m.data), m.columns, x, beta,
         y);
}

void matrixProduct(const Matrix& m, const float* x, int count, float beta, float* y,
                   const float* bias) {
  if (count == 1) {
    if (!bias) return matrixVector(m, x, beta, y);
    for (int r = 0; r < m.rows; ++r) y[r] = (beta == 0 ? 0 : beta * y[r]) + bias[r];
    return matrixVector(m, x, 1, y);
  }
  if (m.type == ElementType::float16)
    return gemmHalfWeights(count, m.rows, m.columns, x, static_cast<const std::uint16_t*>(m.data),
                           beta, y, bias);
  gemm(Transpose::no, Transpose::yes, count, m.rows, m.columns, 1, x, m.columns,
       static_cast<const float*>(m.data), m.columns, beta, y, m.rows, bias);
}

}  // namespace platform::ml::kernels
