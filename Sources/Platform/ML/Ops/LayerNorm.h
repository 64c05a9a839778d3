// Layer normalisation over the last dimension (epsilon 1e-5), row by row.
#pragma once

namespace platform::ml::ops {

struct LayerNorm {
  const float* gamma = nullptr;  // [size], borrowed
  const float* beta = nullptr;   // [size], borrowed
  int size = 0;

  // y[rows, size] = normalised x[rows, size]; y may be x.
  void apply(const float* x, int rows, float* y) const;
};

}  // namespace platform::ml::ops
