// Matrix-vector products with narrow matrices (binary16, or int8 with a scale for each group of
// columns) and float32 vectors. Reading fewer bytes a weight is what makes a decoding step fast:
// each step reads every weight once.
#pragma once

#include <cstdint>

namespace platform::ml::kernels {

// y[m] = a[m, n] · x + beta · y, with a's rows `lda` elements apart. Each row is summed in one
// thread in a fixed order, so results do not depend on the thread count.
void gemvHalf(int m, int n, const std::uint16_t* a, long lda, const float* x, float beta, float* y);
// The same with a[i, j] standing for scales[i·groups + j / kInt8Group] · a[i, j], where a row
// has groups = ⌈n / kInt8Group⌉ scales.
constexpr int kInt8Group = 32;
void gemvInt8(int m, int n, const std::int8_t* a, long lda, const float* scales, const float* x,
              float beta, float* y);

// The instruction sets the products choose from, best first; they take the best the processor has.
enum class GemvKernel { avx512, avx2, portable };
bool isAvailable(GemvKernel kernel);
// The products with the given kernel, which must be available.
void gemvHalf(GemvKernel kernel, int m, int n, const std::uint16_t* a, long lda, const float* x,
              float beta, float* y);
void gemvInt8(GemvKernel kernel, int m, int n, const std::int8_t* a, long lda, const float* scales,
              const float* x, float beta, float* y);

}  // namespace platform::ml::kernels
