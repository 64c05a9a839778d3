#include "Platform/ML/Ops/Linear.h"

#include <algorithm>

#include "Platform/ML/Kernels/Threads.h"
#include "Platform/ML/Kernels/VectorMath.h"

namespace platform::ml::ops {

namespace {

// Elements of y a thread sets before the product, at least.
constexpr std::int64_t kFillGrain = 1 << 16;

}  // namespace

void Linear::apply(const float* x, int rows, float* y) const {
  const int out = outFeatures();
  // A window's products have 1500 rows: filling them on one thread would cost as much as a
  // layer's attention.
  kernels::parallelFor(rows, std::max<std::int64_t>(1, kFillGrain / out),
                       [&](std::int64_t begin, std::int64_t end) {
                         for (std::int64_t r = begin; r < end; ++r) {
                           float* row = y + r * out;
                           if (bias)
                             std::copy(bias, bias + out, row);
                           else
                             std::fill(row, row + out, 0.0f);
                         }
                       });
  kernels::matrixProduct(weight, x, rows, /*beta=*/1, y);
}

void Linear::accumulate(const float* x, int rows, float* y) const {
  if (bias)
    for (int r = 0; r < rows; ++r)
      kernels::addInPlace(y + static_cast<long>(r) * outFeatures(), bias, outFeatures());
  kernels::matrixProduct(weight, x, rows, /*beta=*/1, y);
}

}  // namespace platform::ml::ops
