#include "Platform/ML/Ops/LayerNorm.h"

#include "Platform/ML/Kernels/Threads.h"
#include "Platform/ML/Kernels/VectorMath.h"

namespace platform::ml::ops {

void LayerNorm::apply(const float* x, int rows, float* y) const {
  kernels::parallelFor(rows, /*grain=*/64, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t r = begin; r < end; ++r)
      kernels::layerNormRow(x + r * size, gamma, beta, size, /*epsilon=*/1e-5f, y + r * size);
  });
}

}  // namespace platform::ml::ops
