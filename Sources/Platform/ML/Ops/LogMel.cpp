#include "Platform/ML/Ops/LogMel.h"

#include <algorithm>
#include <cmath>

#include "Platform/ML/Kernels/Blas.h"

namespace platform::ml::ops {

void LogMel::apply(const float* power, int frames, float* out) const {
  kernels::gemm(kernels::Transpose::no, kernels::Transpose::yes, melCount, frames, binCount, 1,
                filters, binCount, power, binCount, 0, out, frames);
  const long count = static_cast<long>(melCount) * frames;
  float max = -INFINITY;
  for (long i = 0; i < count; ++i) {
    out[i] = std::log10(std::max(out[i], 1e-10f));
    max = std::max(max, out[i]);
  }
  for (long i = 0; i < count; ++i) out[i] = (std::max(out[i], max - 8.0f) + 4.0f) / 4.0f;
}

}  // namespace platform::ml::ops
