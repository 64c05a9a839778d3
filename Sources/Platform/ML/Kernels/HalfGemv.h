// Matrix-vector products with binary16 matrices and float32 vectors. Reading half the bytes of a
// float32 matrix is what makes a decoding step fast: each step reads every weight once.
#pragma once

#include <cstdint>

namespace platform::ml::kernels {

// y[m] = a[m, n] · x + beta · y, with a's rows `lda` elements apart. Each row is summed in one
// thread in a fixed order, so results do not depend on the thread count.
void gemvHalf(int m, int n, const std::uint16_t* a, long lda, const float* x, float beta, float* y);

// The instruction sets gemvHalf chooses from, best first; it takes the best the processor has.
enum class HalfKernel { avx512, avx2, portable };
bool isAvailable(HalfKernel kernel);
// gemvHalf with the given kernel, which must be available.
void gemvHalf(HalfKernel kernel, int m, int n, const std::uint16_t* a, long lda, const float* x,
              float beta, float* y);

}  // namespace platform::ml::kernels
