// Multi-head scaled dot-product attention of a whole sequence over itself (no mask), in bfloat16
// or float32 (sums, softmax and the running results in float32 either way). A task takes one head
// and a block of queries and goes through the keys a block at a time: scores, their softmax in
// the online form and the values they weigh, so that no more than a block of scores is ever held,
// and that in the cache. Heads of 64 go to the fused kernel where the processor runs it
// (Kernels/FusedAttention.h), which keeps even that block in registers.
#pragma once

#include "Platform/ML/Kernels/DnnlMatmul.h"

namespace platform::ml::ops {

struct SelfAttention {
  int width = 0;  // d, the model width
  int heads = 0;
  kernels::DnnlType type = kernels::DnnlType::f32;  // of the queries, keys, values and results

  // heads[3·heads, length, headSize] holds every head's queries, then every head's keys, then
  // every head's values; out[length, width] receives the heads' results side by side.
  void apply(const void* heads, int length, void* out) const;
};

}  // namespace platform::ml::ops
