// The matrix-vector kernels by name, for tests that run each one the processor has.
#pragma once

#include "Platform/ML/Kernels/NarrowGemv.h"

inline const struct {
  const char* name;
  platform::ml::kernels::GemvKernel kernel;
} kGemvKinds[] = {{"AVX-512", platform::ml::kernels::GemvKernel::avx512},
                  {"AVX2", platform::ml::kernels::GemvKernel::avx2},
                  {"portable", platform::ml::kernels::GemvKernel::portable}};
