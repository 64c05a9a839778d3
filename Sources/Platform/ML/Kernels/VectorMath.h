// Element-wise and row kernels on float32: plain loops built for several vector widths.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::ml::kernels {

// Whether the processor converts binary16 in hardware (F16C); false off x86-64. Asked of CPUID
// directly, as not every compiler's __builtin_cpu_supports knows the feature.
bool cpuHasF16c();

// Binary16 bit patterns to floats and back (round to nearest even), n elements.
void halfToFloat(const std::uint16_t* in, float* out, std::size_t n);
void floatToHalf(const float* in, std::uint16_t* out, std::size_t n);

// The nearest bfloat16 of each value, ties to even; a NaN stays one. On this thread.
void floatToBf16(const float* in, std::uint16_t* out, std::size_t n);

// x ← exp(x - max) / Σ; a row of n > 0 elements. Precise to a few ulp.
void softmaxRow(float* x, std::size_t n);

// out = (x - mean) / sqrt(variance + epsilon) · gamma + beta over one row of n elements.
void layerNormRow(const float* x, const float* gamma, const float* beta, std::size_t n,
                  float epsilon, float* out);

// x ← x · Φ(x) = x/2 · (1 + erf(x/√2)).
void geluInPlace(float* x, std::size_t n);

// x ← x + y.
void addInPlace(float* x, const float* y, std::size_t n);

// x ← a · x.
void scaleInPlace(float* x, float a, std::size_t n);

// y ← y + a · x.
void axpy(float a, const float* x, float* y, std::size_t n);

// Σ x·y.
float dot(const float* x, const float* y, std::size_t n);

// The largest of n > 0 elements.
float rowMax(const float* x, std::size_t n);

// x ← exp(x - shift); returns the sum of the results.
float expShifted(float* x, std::size_t n, float shift);

// Dot products of the `segments` consecutive segments of `length` elements in x and y, scaled:
// out[s·outStride] = scale · Σ x[s·length + j]·y[s·length + j].
void segmentDots(const float* x, const float* y, std::size_t length, std::size_t segments,
                 float scale, float* out, std::size_t outStride);
// The same with x in binary16, widened as it is read.
void segmentDots(const std::uint16_t* x, const float* y, std::size_t length, std::size_t segments,
                 float scale, float* out, std::size_t outStride);

// Each segment of y plus the same segment of x times its own factor:
// y[s·length + j] += a[s·aStride] · x[s·length + j].
void segmentAxpys(const float* a, std::size_t aStride, const float* x, std::size_t length,
                  std::size_t segments, float* y);
// The same with x in binary16, widened as it is read.
void segmentAxpys(const float* a, std::size_t aStride, const std::uint16_t* x, std::size_t length,
                  std::size_t segments, float* y);

}  // namespace platform::ml::kernels
