// GELU in its exact form, x · Φ(x).
#pragma once

#include <cstddef>

namespace platform::ml::ops {

void gelu(float* x, std::size_t count);

}  // namespace platform::ml::ops
