// One query attending over a binary16 key-value cache whose rows are channels and columns
// positions, with this step's key and value standing in for the update column.
#pragma once

#include <cstdint>
#include <vector>

#include "Platform/ML/Ops/CacheColumns.h"

namespace platform::ml::ops {

struct CachedSelfAttention {
  int width = 0;
  int heads = 0;

  // Reused buffers: keys and values [width, columns] and the scores.
  struct Scratch {
    std::vector<float> keys, values, scores;
  };

  // q, k, v [width]: this step's; keys/values: channel c's row at keys + c·rowStride;
  // out [width].
  void apply(const float* q, const float* k, const float* v, const std::uint16_t* keys,
             const std::uint16_t* values, long rowStride, const CacheColumns& columns,
             Scratch& scratch, float* out) const;
};

}  // namespace platform::ml::ops
