// Products of many rows with binary16 weight matrices: an encoder window's layers, a window's
// cross-attention keys and values. OpenBLAS wants float32, so each thread widens the weights it
// needs a block at a time into a small buffer of its own; the matrices stay binary16 in memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::ml::kernels {

// The calling thread's buffer for widened weights, kWidenedFloats floats kept for the thread's life
// and shared by the products with binary16 weights, so that they hold one buffer a thread.
constexpr std::size_t kWidenedFloats = std::size_t{2048} * 256;
float* widenedWeights();

// y[m, n] = x[m, k] · wᵀ + beta · y (+ bias[n] on every row of y), with w [n, k] binary16 (bit
// patterns); all row-major and contiguous.
void gemmHalfWeights(int m, int n, int k, const float* x, const std::uint16_t* w, float beta,
                     float* y, const float* bias = nullptr);

}  // namespace platform::ml::kernels
