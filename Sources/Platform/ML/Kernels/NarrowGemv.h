// Matrix-vector products with binary16 matrices and float32 vectors. Reading fewer bytes a weight
// is what makes a decoding step fast: each step reads every weight once. Int8 matrices have their
// own products (Int8Gemv.h).
#pragma once

#include <cstdint>

namespace platform::ml::kernels {

// y[m] = a[m, n] · x + beta · y, with a's rows `lda` elements apart. Each row is summed in one
// thread in a fixed order, so results do not depend on the thread count.
void gemvHalf(int m, int n, const std::uint16_t* a, long lda, const float* x, float beta, float* y);
// y[n] = a[m, n]ᵀ · x, the rows added in order on the calling thread.
void gemvHalfTransposed(int m, int n, const std::uint16_t* a, long lda, const float* x, float* y);

// The instruction sets the products choose from, best first; they take the best the processor has.
// avx512 asks for its byte, word and VNNI instructions too.
enum class GemvKernel { avx512, avx2, portable };
bool isAvailable(GemvKernel kernel);
GemvKernel bestGemvKernel();
// The products with the given kernel, which must be available.
void gemvHalf(GemvKernel kernel, int m, int n, const std::uint16_t* a, long lda, const float* x,
              float beta, float* y);
void gemvHalfTransposed(GemvKernel kernel, int m, int n, const std::uint16_t* a, long lda,
                        const float* x, float* y);

}  // namespace platform::ml::kernels
