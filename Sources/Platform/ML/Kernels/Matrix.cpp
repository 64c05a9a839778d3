#include "Platform/ML/Kernels/Matrix.h"

#include "Platform/ML/Kernels/Blas.h"
#include "Platform/ML/Kernels/FloatBuffer.h"
#include "Platform/ML/Kernels/HalfGemv.h"
#include "Platform/ML/Kernels/VectorMath.h"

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
  const float* weights = static_cast<const float*>(m.data);
  FloatBuffer widened;
  if (m.type == ElementType::float16) {
    // Products of many rows are rare here (once per window) and BLAS wants float32.
    widened.resize(static_cast<std::size_t>(m.rows) * m.columns);
    halfToFloat(static_cast<const std::uint16_t*>(m.data), widened.data(), widened.size());
    weights = widened.data();
  }
  gemm(Transpose::no, Transpose::yes, count, m.rows, m.columns, 1, x, m.columns, weights, m.columns,
       beta, y, m.rows, bias);
}

}  // namespace platform::ml::kernels
