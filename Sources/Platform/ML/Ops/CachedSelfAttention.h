// One query attending over a binary16 key-value cache whose rows are channels and columns
// positions, with this step's key and value standing in for the update column. A head at a time,
// so that each head's work can go to its own thread.
#pragma once

#include <cstdint>
#include <vector>

#include "Platform/ML/Ops/CacheColumns.h"

namespace platform::ml::ops {

struct CachedSelfAttention {
  int width = 0;
  int heads = 0;

  // Buffers shared by a step's heads, each in parts of its own: the scores [heads, columns].
  struct Scratch {
    std::vector<float> scores;
  };

  // Sizes `scratch` for attending over `columns`; once a step, before its heads.
  void prepare(const CacheColumns& columns, Scratch& scratch) const;

  // Head h. q, k, v [headSize]: this step's query, key and value of the head; keys/values: channel
  // c's row at keys + c·rowStride, for all channels; out [headSize].
  void applyHead(int h, const float* q, const float* k, const float* v, const std::uint16_t* keys,
                 const std::uint16_t* values, long rowStride, const CacheColumns& columns,
                 Scratch& scratch, float* out) const;
};

}  // namespace platform::ml::ops
