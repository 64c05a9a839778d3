// A weight matrix rounded to int8 with one scale for each group of kInt8Group columns of a row
// (the group's largest magnitude over 127): about half the bytes of binary16, and reading the
// weights is what a decoding step's speed is bound by. Small groups keep the rounding error near
// that of the typical weight rather than of a row's largest. Scales in bfloat16 (rounded up, so
// that no element needs more than 127) keep their bytes at a sixteenth of the elements'.
#pragma once

#include <cstdint>
#include <vector>

#include "Platform/ML/Kernels/FloatBuffer.h"
#include "Platform/ML/Kernels/Matrix.h"

namespace platform::ml::kernels {

class Int8Matrix {
 public:
  // Rounds a float32 or binary16 matrix, its rows in parallel.
  explicit Int8Matrix(const Matrix& source);

  // Borrows this matrix's elements and scales.
  Matrix view() const;

 private:
  std::vector<std::int8_t, UnsetAllocator<std::int8_t>> values_;
  std::vector<std::uint16_t> scales_;
  int rows_ = 0;
  int columns_ = 0;
};

}  // namespace platform::ml::kernels
