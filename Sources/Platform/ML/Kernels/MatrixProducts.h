// Products of one input with several weight matrices of one shape, as a window's cross-attention
// keys and values for every decoder layer. The tiles of all the products spread over the threads
// in one pass, so that the threads meet once rather than once a matrix, and results are put in
// their places (narrowed where binary16 is wanted) tile by tile while the tile is in cache.
#pragma once

#include <cstdint>
#include <span>

#include "Platform/ML/Kernels/Int8Matrix.h"
#include "Platform/ML/Kernels/Matrix.h"

namespace platform::ml::kernels {

// A weight matrix [n, k] (float32 or binary16, or a bfloat16 view where it says so) with its bias
// [n], or none.
struct BiasedMatrix {
  Matrix weight;
  const float* bias = nullptr;
};

// y_i[m, n] = x[m, k] · w_iᵀ + b_i for every matrix i, with x given channel-major as xᵀ[k, m] and
// y_i at y + i·m·n. Every w_i has the shape of the first. y_i is kept in blocks of `columnBlock`
// columns (which divides n), one after another, each [m, columnBlock] row-major: a block the width
// of an attention head keeps the head's rows together; a block of n columns is plain row-major.
void matrixProducts(int m, const float* xT, std::span<const BiasedMatrix> weights, int columnBlock,
                    float* y);
// The same with y narrowed to binary16 (bit patterns), except that the last `rounded.size()` /
// weights.size() blocks of every product are rounded to int8 for y = mᵀ·x instead, each into an
// Int8Matrix [m, columnBlock] of its own: block b of those of product i goes to rounded[i·R + b].
// y_i then holds only the blocks before them, at y + i·m·(n − R·columnBlock). The rounding is
// done tile by tile with the rest, which need not then write the blocks out and read them again.
// The weights may be bfloat16 views (PackedMatrix.h, in panels of whole units of columnBlock
// outputs): the products then run in bfloat16, x rounded to it.
void matrixProducts(int m, const float* xT, std::span<const BiasedMatrix> weights, int columnBlock,
                    std::uint16_t* y, std::span<Int8Matrix> rounded);
// The same with bfloat16 views for weights and x given as rows already rounded to bfloat16,
// xRows[m, k] row-major.
void matrixProducts(int m, const std::uint16_t* xRows, std::span<const BiasedMatrix> weights,
                    int columnBlock, std::uint16_t* y, std::span<Int8Matrix> rounded);

}  // namespace platform::ml::kernels
