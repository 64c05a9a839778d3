// Layer normalisation over the last dimension (epsilon 1e-5), row by row.
#pragma once

#include "Platform/ML/Kernels/DnnlMatmul.h"

namespace platform::ml::ops {

struct LayerNorm {
  const float* gamma = nullptr;  // [size], borrowed
  const float* beta = nullptr;   // [size], borrowed
  int size = 0;

  // y[rows, size] = normalised x[rows, size]; y may be x.
  void apply(const float* x, int rows, float* y) const;
  // The same with y in `type`: rounded to bfloat16 as each row is normalised, for the products
  // that read it.
  void apply(const float* x, int rows, kernels::DnnlType type, void* y) const;
};

}  // namespace platform::ml::ops
