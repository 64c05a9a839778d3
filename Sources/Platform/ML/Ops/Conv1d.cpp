#include "Platform/ML/Ops/Conv1d.h"

#include <algorithm>

#include "Platform/ML/Kernels/FloatBuffer.h"
#include "Platform/ML/Kernels/Threads.h"
#include "Platform/ML/Ops/Linear.h"

namespace platform::ml::ops {

void Conv1d::apply(const float* x, int inputLength, float* y) const {
  const int length = outputLength(inputLength);
  const long columnSize = 3L * inChannels;
  // Each output step's three input rows side by side, zero beyond both ends.
  kernels::FloatBuffer columns(static_cast<std::size_t>(length) * columnSize);
  kernels::parallelFor(length, /*grain=*/64, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t t = begin; t < end; ++t) {
      float* column = columns.data() + t * columnSize;
      for (int tap = 0; tap < 3; ++tap) {
        const std::int64_t source = t * stride + tap - 1;
        float* part = column + tap * inChannels;
        if (source < 0 || source >= inputLength)
          std::fill(part, part + inChannels, 0.0f);
        else
          std::copy(x + source * inChannels, x + (source + 1) * inChannels, part);
      }
    }
  });
  const Linear product{weight, bias};
  product.apply(columns.data(), length, y);
}

}  // namespace platform::ml::ops
