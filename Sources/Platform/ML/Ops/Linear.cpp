#include "Platform/ML/Ops/Linear.h"

#include <algorithm>

#include "Platform/ML/Kernels/Blas.h"
#include "Platform/ML/Kernels/VectorMath.h"

namespace platform::ml::ops {

using kernels::Transpose;

void Linear::apply(const float* x, int rows, float* y) const {
  for (int r = 0; r < rows; ++r) {
    float* row = y + static_cast<long>(r) * outFeatures;
    if (bias) std::copy(bias, bias + outFeatures, row);
    else std::fill(row, row + outFeatures, 0.0f);
  }
  if (rows == 1) kernels::gemv(Transpose::no, outFeatures, inFeatures, 1, weight, inFeatures, x, 1, y);
  else
    kernels::gemm(Transpose::no, Transpose::yes, rows, outFeatures, inFeatures, 1, x, inFeatures, weight,
                  inFeatures, 1, y, outFeatures);
}

void Linear::accumulate(const float* x, int rows, float* y) const {
  if (bias)
    for (int r = 0; r < rows; ++r) kernels::addInPlace(y + static_cast<long>(r) * outFeatures, bias, outFeatures);
  if (rows == 1) kernels::gemv(Transpose::no, outFeatures, inFeatures, 1, weight, inFeatures, x, 1, y);
  else
    kernels::gemm(Transpose::no, Transpose::yes, rows, outFeatures, inFeatures, 1, x, inFeatures, weight,
                  inFeatures, 1, y, outFeatures);
}

}  // namespace platform::ml::ops
