// A weight matrix for products of many rows, as an encoder window's layers and a window's
// cross-attention keys and values: its outputs in panels, each of which a tile of a product takes
// whole. The panels are rounded to bfloat16 and reordered once, into the layout oneDNN picks, or
// in float32 either reordered so into a copy of their own, read as the matrix lies, or (binary16
// elements) widened and reordered so a panel at a time as a thread takes it, so that a large
// matrix keeps its size in memory. Sums are in float32 either way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/ML/Kernels/DnnlMatmul.h"
#include "Platform/ML/Kernels/FloatBuffer.h"
#include "Platform/ML/Kernels/Matrix.h"

namespace platform::ml::kernels {

// How a matrix is packed.
struct Packing {
  int unit = 1;         // panels hold whole units of this many outputs (a head's columns)
  bool copied = false;  // float32: reordered into a copy of its own (bfloat16 always is)
};

class PackedMatrix {
 public:
  // A float32 or binary16 matrix [outputs, inputs], packed for products in `type` (bfloat16 only
  // where bf16ProductsAvailable()). Rounding and reordering run in parallel.
  PackedMatrix(const Matrix& source, DnnlType type, const Packing& packing = {});
  // Panels may point into the matrix itself, which stays where it was made.
  PackedMatrix(const PackedMatrix&) = delete;
  PackedMatrix& operator=(const PackedMatrix&) = delete;

  DnnlType type() const { return type_; }
  // How the panels' products read them: reordered, or as rows of the matrix.
  DnnlWeights layout() const {
    return reordered_.empty() && source_.type == ElementType::float32 ? DnnlWeights::columnsMajor
                                                                      : DnnlWeights::reordered;
  }
  int outputs() const { return rows_; }
  int inputs() const { return columns_; }
  int panels() const { return panels_; }
  // Outputs of each panel but the last, which takes the rest.
  int panelWidth() const { return panelWidth_; }
  int panelColumns(int panel) const;
  // The weights of `panel` in the layout of its products, valid on this thread until its next
  // call (a staged panel lives in the thread's buffers).
  const void* panel(int panel) const;
  // Whether a panel is made for each thread that takes it (float32 products of binary16 not
  // copied).
  bool stages() const { return reordered_.empty() && source_.type != ElementType::float32; }
  // The oneDNN implementation of the products.
  const std::string& implementation() const;
  // Borrows a bfloat16 matrix, for the products of MatrixProducts.h only.
  Matrix view() const { return {this, ElementType::bfloat16, rows_, columns_}; }

 private:
  Matrix source_;
  std::vector<std::byte, UnsetAllocator<std::byte>> reordered_;
  std::vector<std::size_t> offsets_;  // of each reordered panel
  std::uint64_t identifier_;          // of this matrix among all made, for the staged panels
  DnnlType type_;
  int rows_;
  int columns_;
  int panelWidth_;
  int panels_;
};

}  // namespace platform::ml::kernels
