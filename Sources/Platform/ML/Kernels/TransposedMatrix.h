// A float32 or binary16 matrix copied transposed, in its own element type. A decoding step's
// threads each take a slice of an output projection's inputs: kept transposed, a slice is a run
// of whole rows, read straight through.
#pragma once

#include <cstddef>
#include <vector>

#include "Platform/ML/Kernels/FloatBuffer.h"
#include "Platform/ML/Kernels/Matrix.h"

namespace platform::ml::kernels {

class TransposedMatrix {
 public:
  // Copies source[rows, columns] to [columns, rows], in parallel.
  explicit TransposedMatrix(const Matrix& source);

  // Borrows the copy.
  Matrix view() const;

 private:
  std::vector<std::byte, UnsetAllocator<std::byte>> bytes_;
  ElementType type_;
  int rows_ = 0;
  int columns_ = 0;
};

}  // namespace platform::ml::kernels
