/*
 * Applies GELU in place to count floats, splitting the array across threads with a grain of 16384
 * and handing each range to the vector kernel.
 */
#include "Platform/ML/Ops/Gelu.h"

#include "Platform/ML/Kernels/Threads.h"
#include "Platform/ML/Kernels/VectorMath.h"

namespace platform::ml::ops {

void gelu(float* x, std::size_t count) {
  kernels::parallelFor(
      static_cast<std::int64_t>(count), /*grain=*/16384,
      [&](std::int64_t begin, std::int64_t end) { kernels::geluInPlace(x + begin, end - begin); });
}

}  // namespace platform::ml::ops
