// Multi-head scaled dot-product attention of a whole sequence over itself (no mask).
#pragma once

#include <cstdint>

namespace platform::ml::ops {

struct SelfAttention {
  int width = 0;  // d, the model width
  int heads = 0;

  // qkv[length, 3·width] holds each position's query, key and value side by side;
  // out[length, width] receives the heads' outputs side by side. Work goes in tasks of one head
  // and a block of queries, whose scores stay in the processor's cache.
  void apply(const float* qkv, int length, float* out) const;
  // The same in bfloat16 (sums, softmax and out in float32), from heads[3·heads, length,
  // headSize]: every head's queries, then every head's keys, then every head's values.
  void applyBf16(const std::uint16_t* heads, int length, float* out) const;
};

}  // namespace platform::ml::ops
