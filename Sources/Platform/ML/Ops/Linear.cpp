#include "Platform/ML/Ops/Linear.h"

#include <algorithm>

#include "Platform/ML/Kernels/VectorMath.h"

namespace platform::ml::ops {

void Linear::apply(const float* x, int rows, float* y) const {
  const int out = outFeatures();
  for (int r = 0; r < rows; ++r) {
    float* row = y + static_cast<long>(r) * out;
    if (bias)
      std::copy(bias, bias + out, row);
    else
      std::fill(row, row + out, 0.0f);
  }
  kernels::matrixProduct(weight, x, rows, /*beta=*/1, y);
}

void Linear::accumulate(const float* x, int rows, float* y) const {
  if (bias)
    for (int r = 0; r < rows; ++r)
      kernels::addInPlace(y + static_cast<long>(r) * outFeatures(), bias, outFeatures());
  kernels::matrixProduct(weight, x, rows, /*beta=*/1, y);
}

}  // namespace platform::ml::ops
