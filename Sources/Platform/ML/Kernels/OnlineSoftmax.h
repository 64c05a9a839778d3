// Softmax over a row of scores a block at a time, the whole row never at hand at once: a reference
// score and the sum of the weights relative to it carry from block to block, and whatever the
// earlier blocks' weights gave is scaled down when a later block moves the reference up (the
// online form of softmax). Attention then keeps its scores to a block that stays in the cache.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace platform::ml::kernels {

struct SoftmaxRow {
  // The reference: the first block's largest score, raised only when a later block's scores go far
  // above it (e^32 and more), so that weights stay well within float range either way.
  float max = -INFINITY;
  float sum = 0;  // of the weights so far, each relative to `max`
};

// Folds a block of n > 0 scores into the row: writes their weights exp(s − max) (max the
// reference after this block) to p, in float32 or rounded to bfloat16, and returns
// exp(old max − max), the factor by which what the earlier weights gave must be scaled: 1 where
// the reference stayed. A NaN score makes the row's sum NaN.
float softmaxBlock(const float* scores, std::size_t n, SoftmaxRow& row, float* p);
float softmaxBlock(const float* scores, std::size_t n, SoftmaxRow& row, std::uint16_t* p);

}  // namespace platform::ml::kernels
