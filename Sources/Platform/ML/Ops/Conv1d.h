// A one-dimensional convolution of width 3 with padding 1, and GELU after it, on time-major rows:
// a matrix product of its columns (each output step's three input rows side by side) with the
// weights. Whoever makes the input puts its rows straight into their places among the columns, so
// that no pass of its own gathers them.
#pragma once

#include <memory>

#include "Platform/ML/Kernels/PackedMatrix.h"
#include "Platform/ML/Kernels/ProductTiles.h"

namespace platform::ml::ops {

struct Conv1d {
  // [outChannels, 3·inChannels], stored [outChannels, 3, inChannels]: tap-major, so that a row of
  // the columns is three input rows.
  std::unique_ptr<const kernels::PackedMatrix> weight;
  const float* bias = nullptr;  // [outChannels]
  int outChannels = 0;
  int inChannels = 0;
  int stride = 1;

  int outputLength(int inputLength) const { return (inputLength - 1) / stride + 1; }
  // Puts channels [first, first + count) of input row t, x[count], in their places among
  // columns[outputLength, 3·inChannels]: in one to three rows of them.
  void place(const float* x, int t, int first, int count, int inputLength, float* columns) const;
  // Sets the columns' zeros, where they reach beyond either end of the input.
  void pad(int inputLength, float* columns) const;
  // Hands store(0, first, rows, panel, out) each tile of GELU(columns · Wᵀ + b), float32.
  void apply(const float* columns, int inputLength, const kernels::TileStore& store) const;
};

}  // namespace platform::ml::ops
