// Weight matrices of any element type, and the one place that picks the product kernel for their
// type: float32 goes to OpenBLAS, binary16 and int8 to the narrow kernels. (Products of many rows
// with bfloat16 matrices go to oneDNN in tiles: ProductTiles.h.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform::ml::kernels {

enum class ElementType { float32, float16, int8, bfloat16 };

// A row-major [rows, columns] matrix, borrowed (binary16 elements as their bit patterns; int8
// matrices in tiles, see Int8Matrix.h; bfloat16 ones point at their PackedMatrix, for products of
// many rows only).
struct Matrix {
  const void* data = nullptr;
  ElementType type = ElementType::float32;
  int rows = 0;
  int columns = 0;
};

// Rows [first, first + count) of a float32 or binary16 matrix as floats, out[count, m.columns].
void matrixRows(const Matrix& m, int first, int count, float* out);
// Row `row` as floats, out[m.columns].
inline void matrixRow(const Matrix& m, int row, float* out) {
  matrixRows(m, row, 1, out);
}

// The bytes of a float32 or binary16 matrix's elements.
std::span<const std::byte> bytesOf(const Matrix& m);

// y[rows] = m · x[columns] + beta · y.
void matrixVector(const Matrix& m, const float* x, float beta, float* y);
// y[count] = rows [first, first + count) of m, times x[columns], + beta · y.
void rowsVector(const Matrix& m, int first, int count, const float* x, float beta, float* y);
// y[columns] = rows [first, first + count) of m, transposed, times x[count]; the rows are added
// in an order that no thread count changes. An int8 m is sliced at whole groups of its tiles.
void rowsTransposedVector(const Matrix& m, int first, int count, const float* x, float* y);

// y[count, rows] = x[count, columns] · mᵀ + beta · y (+ bias[rows] on every row of y).
void matrixProduct(const Matrix& m, const float* x, int count, float beta, float* y,
                   const float* bias = nullptr);

}  // namespace platform::ml::kernels
