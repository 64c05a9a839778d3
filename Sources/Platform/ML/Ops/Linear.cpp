/*
 * Forwards the three Linear operations to the matrix kernels: apply overwrites y, accumulate adds
 * onto it, and applyOutputs computes a slice of one row's outputs.
 */
#include "Platform/ML/Ops/Linear.h"

#include <algorithm>

namespace platform::ml::ops {

void Linear::apply(const float* x, int rows, float* y) const {
  kernels::matrixProduct(weight, x, rows, /*beta=*/0, y, bias);
}

void Linear::accumulate(const float* x, int rows, float* y) const {
  kernels::matrixProduct(weight, x, rows, /*beta=*/1, y, bias);
}

void Linear::applyOutputs(int first, int count, const float* x, float* y) const {
  // With a bias, y is seeded with its slice and the kernel adds onto it (1); without one, the
  // kernel overwrites y (0).
  if (bias) std::copy(bias + first, bias + first + count, y);
  kernels::rowsVector(weight, first, count, x, bias ? 1 : 0, y);
}

}  // namespace platform::ml::ops
