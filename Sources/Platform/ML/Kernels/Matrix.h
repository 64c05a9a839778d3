// Weight matrices of either element type, and the one place that picks the product kernel for
// their type: float32 goes to OpenBLAS, binary16 to the half-precision kernels.
#pragma once

#include <cstdint>

namespace platform::ml::kernels {

enum class ElementType { float32, float16 };

// A row-major [rows, columns] matrix, borrowed (binary16 elements as their bit patterns).
struct Matrix {
  const void* data = nullptr;
  ElementType type = ElementType::float32;
  int rows = 0;
  int columns = 0;
};

// y[rows] = m · x[columns] + beta · y.
void matrixVector(const Matrix& m, const float* x, float beta, float* y);

// y[count, rows] = x[count, columns] · mᵀ + beta · y (+ bias[rows] on every row of y).
void matrixProduct(const Matrix& m, const float* x, int count, float beta, float* y,
                   const float* bias = nullptr);

}  // namespace platform::ml::kernels
