// A one-dimensional convolution of width 3 with padding 1, on time-major rows.
#pragma once

#include "Platform/ML/Kernels/Matrix.h"

namespace platform::ml::ops {

struct Conv1d {
  // [outChannels, 3·inChannels], stored [outChannels, 3, inChannels]: tap-major, so a column is
  // three rows.
  kernels::Matrix weight;
  const float* bias = nullptr;  // [outChannels]
  int outChannels = 0;
  int inChannels = 0;
  int stride = 1;

  int outputLength(int inputLength) const { return (inputLength - 1) / stride + 1; }
  // y[outputLength, out] from x[inputLength, in].
  void apply(const float* x, int inputLength, float* y) const;
};

}  // namespace platform::ml::ops
