/*
 * Routes each product with a borrowed Matrix to a kernel chosen by its element type: binary16 goes
 * to the narrow gemv and half gemm kernels, int8 to gemvInt8 over its tiles, and float32 to BLAS.
 * matrixVector and single-row matrixProduct calls go through rowsVector. Several rows against an
 * int8 matrix are taken one row at a time. matrixRows and bytesOf read binary16 or float32
 * elements directly from data.
 */
#include "Platform/ML/Kernels/Matrix.h"

#include <algorithm>
#include <vector>

#include "Platform/ML/Kernels/Blas.h"
#include "Platform/ML/Kernels/HalfGemm.h"
#include "Platform/ML/Kernels/Int8Matrix.h"
#include "Platform/ML/Kernels/NarrowGemv.h"
#include "Platform/ML/Kernels/Threads.h"
#include "Platform/ML/Kernels/VectorMath.h"

namespace platform::ml::kernels {

void matrixRows(const Matrix& m, int first, int count, float* out) {
  // Rows are contiguous, so one conversion or copy covers the whole slice; for example, first 2
  // with 4 columns starts 8 elements in.
  const auto offset = static_cast<std::size_t>(first) * m.columns;
  const auto elements = static_cast<std::size_t>(count) * m.columns;
  if (m.type == ElementType::float16)
    halfToFloat(static_cast<const std::uint16_t*>(m.data) + offset, out, elements);
  else
    std::copy_n(static_cast<const float*>(m.data) + offset, elements, out);
}

std::span<const std::byte> bytesOf(const Matrix& m) {
  const std::size_t element =
      m.type == ElementType::float32 ? sizeof(float) : sizeof(std::uint16_t);
  return {static_cast<const std::byte*>(m.data),
          static_cast<std::size_t>(m.rows) * static_cast<std::size_t>(m.columns) * element};
}

void matrixVector(const Matrix& m, const float* x, float beta, float* y) {
  rowsVector(m, 0, m.rows, x, beta, y);
}

void rowsVector(const Matrix& m, int first, int count, const float* x, float beta, float* y) {
  const long offset = static_cast<long>(first) * m.columns;
  if (m.type == ElementType::float16) {
    gemvHalf(count, m.columns, static_cast<const std::uint16_t*>(m.data) + offset, m.columns, x,
             beta, y);
  } else if (m.type == ElementType::int8) {
    // lead is how far `first` sits past the start of its band of tiles, since tiles can only be
    // read from a band's start.
    const int lead = first % kInt8Lanes;
    if (lead == 0) return gemvInt8(rowsTiles(m, first), count, m.columns, x, beta, y);
    // A slice from inside a block of tiles (a head narrower than a block) takes its outputs from
    // the whole blocks, summed as in a product of all rows.
    std::vector<float> blocks(static_cast<std::size_t>(lead + count));
    // The product starts at the band's start, into a scratch buffer with beta 0; then y takes the
    // entries lead onward. For example, lead 3 and count 2 computes 5 outputs and keeps outputs 3
    // and 4.
    gemvInt8(rowsTiles(m, first - lead), lead + count, m.columns, x, 0, blocks.data());
    for (int i = 0; i < count; ++i)
      y[i] = beta == 0 ? blocks[lead + i] : blocks[lead + i] + beta * y[i];
  } else {
    gemv(Transpose::no, count, m.columns, 1, static_cast<const float*>(m.data) + offset, m.columns,
         x, beta, y);
  }
}

void rowsTransposedVector(const Matrix& m, int first, int count, const float* x, float* y) {
  const long offset = static_cast<long>(first) * m.columns;
  if (m.type == ElementType::float16) {
    gemvHalfTransposed(count, m.columns, static_cast<const std::uint16_t*>(m.data) + offset,
                       m.columns, x, y);
  } else if (m.type == ElementType::int8) {
    // In the transposed product the columns are the outputs and the count rows are the inputs; y
    // is overwritten, with no beta.
    gemvInt8(transposedTiles(m, first), m.columns, count, x, 0, y);
  } else {
    // One call whatever the thread count: BLAS may sum a column differently in a narrower call.
    SerialLoops alone;
    gemv(Transpose::yes, count, m.columns, 1, static_cast<const float*>(m.data) + offset, m.columns,
         x, 0, y);
  }
}

void matrixProduct(const Matrix& m, const float* x, int count, float beta, float* y,
                   const float* bias) {
  if (count == 1) {
    if (!bias) return matrixVector(m, x, beta, y);
    // The bias is folded into y first and the product is then added with beta 1. With beta 0, y's
    // old contents are never read.
    for (int r = 0; r < m.rows; ++r) y[r] = (beta == 0 ? 0 : beta * y[r]) + bias[r];
    return matrixVector(m, x, 1, y);
  }
  if (m.type == ElementType::int8) {
    // Only a decoding step's single rows read int8 matrices; several rows go one at a time.
    for (int r = 0; r < count; ++r)
      matrixProduct(m, x + static_cast<long>(r) * m.columns, 1, beta,
                    y + static_cast<long>(r) * m.rows, bias);
    return;
  }
  if (m.type == ElementType::float16)
    return gemmHalfWeights(count, m.rows, m.columns, x, static_cast<const std::uint16_t*>(m.data),
                           beta, y, bias);
  gemm(Transpose::no, Transpose::yes, count, m.rows, m.columns, 1, x, m.columns,
       static_cast<const float*>(m.data), m.columns, beta, y, m.rows, bias);
}

}  // namespace platform::ml::kernels
