// A weight matrix rounded to bfloat16 for products of many rows, as an encoder window's layers.
// Processors with bfloat16 dot products (AVX-512 BF16) multiply and add two pairs of them in the
// time of one float32 multiply-add, and the products run about three times as fast as float32
// ones; sums stay in float32.
#pragma once

#include <cstdint>
#include <vector>

#include "Platform/ML/Kernels/FloatBuffer.h"
#include "Platform/ML/Kernels/Matrix.h"

namespace platform::ml::kernels {

// Outputs (rows of the matrix) a panel holds: for each pair of inputs, the pair of every output
// of the panel side by side, so that one instruction takes a pair of inputs for 16 outputs.
constexpr int kBf16PanelRows = 32;

// Whether this processor has the instructions that products with bfloat16 matrices need.
bool bf16ProductsAvailable();

class Bf16Matrix {
 public:
  // Rounds a float32 or binary16 matrix to the nearest bfloat16, in parallel; missing rows of the
  // last panel and a missing last input are zeros.
  explicit Bf16Matrix(const Matrix& source);

  // Borrows this matrix's panels, for matrixProduct only.
  Matrix view() const;

 private:
  std::vector<std::uint16_t, UnsetAllocator<std::uint16_t>> values_;
  int rows_ = 0;
  int columns_ = 0;
};

// y[count, m.rows] = x[count, m.columns] · mᵀ + beta · y (+ bias[m.rows] on every row of y), m a
// bfloat16 view; x is rounded to bfloat16 as it is read. Each output is summed by one thread in
// one order, whatever the thread count. Only where bf16ProductsAvailable().
void gemmBf16(const Matrix& m, const float* x, int count, float beta, float* y,
              const float* bias = nullptr);

}  // namespace platform::ml::kernels
