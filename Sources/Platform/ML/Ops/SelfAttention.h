// Multi-head scaled dot-product attention of a whole sequence over itself (no mask).
#pragma once

namespace platform::ml::ops {

struct SelfAttention {
  int width = 0;  // d, the model width
  int heads = 0;

  // qkv[length, 3·width] holds each position's query, key and value side by side;
  // out[length, width] receives the heads' outputs side by side. Work goes in tasks of one head
  // and a block of queries, whose scores stay in the processor's cache.
  void apply(const float* qkv, int length, float* out) const;
};

}  // namespace platform::ml::ops
