// A fully connected layer over many rows at once (an encoder window's): y = x · Wᵀ + b with W
// packed for such products, in bfloat16 or float32, x and y in that element type. What follows
// the product (GELU, a residual sum, the rounding to bfloat16, a head's columns put together) is
// done in its tiles, while their results are in cache.
#pragma once

#include <functional>
#include <memory>

#include "Platform/ML/Kernels/PackedMatrix.h"

namespace platform::ml::ops {

enum class Activation { none, gelu };

struct PackedLinear {
  std::unique_ptr<const kernels::PackedMatrix> weight;  // [outFeatures, inFeatures]
  const float* bias = nullptr;                          // [outFeatures] or null, borrowed
  Activation activation = Activation::none;

  int outFeatures() const { return weight->outputs(); }
  int inFeatures() const { return weight->inputs(); }
  kernels::DnnlType type() const { return weight->type(); }

  // y[rows, out] = activation(x[rows, in] · Wᵀ + b).
  void apply(const void* x, int rows, void* y) const;
  // y[rows, out] += x · Wᵀ + b, y float32: a residual connection. Where given, done(first, count)
  // is called once rows [first, first + count) of y are final, on the thread that finished them,
  // while the others go on: a band at a time, each once.
  using RowsDone = std::function<void(int first, int count)>;
  void accumulate(const void* x, int rows, float* y, const RowsDone& done = {}) const;
  // y = x · Wᵀ + b in blocks of `block` columns (a multiple of the panels' unit that divides the
  // outputs), one after another, each [rows, block] row-major: a head's queries, keys or values
  // together.
  void applyInBlocks(const void* x, int rows, int block, void* y) const;
};

}  // namespace platform::ml::ops
