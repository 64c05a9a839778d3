// A fully connected layer on rows of float32: y = x · Wᵀ + b, W stored [out, in] in float32,
// binary16 or int8.
#pragma once

#include "Platform/ML/Kernels/Matrix.h"

namespace platform::ml::ops {

struct Linear {
  kernels::Matrix weight;       // [outFeatures, inFeatures], borrowed
  const float* bias = nullptr;  // [outFeatures] or null, borrowed

  int outFeatures() const { return weight.rows; }
  int inFeatures() const { return weight.columns; }

  // y[rows, out] = x[rows, in] · Wᵀ + b.
  void apply(const float* x, int rows, float* y) const;
  // y[rows, out] += x[rows, in] · Wᵀ + b: a residual connection fused into the product.
  void accumulate(const float* x, int rows, float* y) const;
  // y[count] = outputs [first, first + count) of a single row x[in], bias included: threads can
  // each take a slice of one row's outputs.
  void applyOutputs(int first, int count, const float* x, float* y) const;
};

}  // namespace platform::ml::ops
