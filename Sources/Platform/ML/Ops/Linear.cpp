#include "Platform/ML/Ops/Linear.h"

namespace platform::ml::ops {

void Linear::apply(const float* x, int rows, float* y) const {
  kernels::matrixProduct(weight, x, rows, /*beta=*/0, y, bias);
}

void Linear::accumulate(const float* x, int rows, float* y) const {
  kernels::matrixProduct(weight, x, rows, /*beta=*/1, y, bias);
}

}  // namespace platform::ml::ops
