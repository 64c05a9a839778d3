// A fully connected layer on rows of float32: y = x · Wᵀ + b, W stored [out, in].
#pragma once

namespace platform::ml::ops {

struct Linear {
  const float* weight = nullptr;  // [outFeatures, inFeatures], borrowed
  const float* bias = nullptr;    // [outFeatures] or null, borrowed
  int outFeatures = 0;
  int inFeatures = 0;

  // y[rows, out] = x[rows, in] · Wᵀ + b.
  void apply(const float* x, int rows, float* y) const;
  // y[rows, out] += x[rows, in] · Wᵀ + b: a residual connection fused into the product.
  void accumulate(const float* x, int rows, float* y) const;
};

}  // namespace platform::ml::ops
