// Matrix-vector products with narrow matrices (binary16, or int8 with a scale for each group of
// columns) and float32 vectors. Reading fewer bytes a weight is what makes a decoding step fast:
// each step reads every weight once.
#pragma once

#include <bit>
#include <cstdint>

namespace platform::ml::kernels {

// y[m] = a[m, n] · x + beta · y, with a's rows `lda` elements apart. Each row is summed in one
// thread in a fixed order, so results do not depend on the thread count.
void gemvHalf(int m, int n, const std::uint16_t* a, long lda, const float* x, float beta, float* y);
// The same with a[i, j] standing for scales[i·scalesStride + j / kInt8Group] · a[i, j]: a row's
// scales, bfloat16 bit patterns, are `scalesStride` apart, one for each group of kInt8Group
// columns.
constexpr int kInt8Group = 32;
inline float scaleValue(std::uint16_t bfloat16) {
  return std::bit_cast<float>(static_cast<std::uint32_t>(bfloat16) << 16);
}
void gemvInt8(int m, int n, const std::int8_t* a, long lda, const std::uint16_t* scales,
              long scalesStride, const float* x, float beta, float* y);
// y[n] = a[m, n]ᵀ · x, the rows added in order on the calling thread. Int8 columns start at a
// scale group's first.
void gemvHalfTransposed(int m, int n, const std::uint16_t* a, long lda, const float* x, float* y);
void gemvInt8Transposed(int m, int n, const std::int8_t* a, long lda, const std::uint16_t* scales,
                        long scalesStride, const float* x, float* y);

// The instruction sets the products choose from, best first; they take the best the processor has.
enum class GemvKernel { avx512, avx2, portable };
bool isAvailable(GemvKernel kernel);
// The products with the given kernel, which must be available.
void gemvHalf(GemvKernel kernel, int m, int n, const std::uint16_t* a, long lda, const float* x,
              float beta, float* y);
void gemvInt8(GemvKernel kernel, int m, int n, const std::int8_t* a, long lda,
              const std::uint16_t* scales, long scalesStride, const float* x, float beta, float* y);
void gemvHalfTransposed(GemvKernel kernel, int m, int n, const std::uint16_t* a, long lda,
                        const float* x, float* y);
void gemvInt8Transposed(GemvKernel kernel, int m, int n, const std::int8_t* a, long lda,
                        const std::uint16_t* scales, long scalesStride, const float* x, float* y);

}  // namespace platform::ml::kernels
