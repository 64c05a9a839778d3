// One query attending over the encoder output's keys and values, computed beforehand. A head at a
// time, so that each head's work can go to its own thread.
#pragma once

#include <cstdint>

namespace platform::ml::ops {

struct CrossAttention {
  int width = 0;
  int heads = 0;

  // Head h. q [headSize]: the head's query; keysValues [2·heads, length, headSize]: every head's
  // keys, then every head's values, so that a head reads two runs of memory; probabilities
  // [length] receives the head's softmaxed weights and out [headSize] the values they weigh.
  void applyHead(int h, const float* q, const float* keysValues, int length, float* probabilities,
                 float* out) const;
  // The same with the keys and values in binary16, which halves what a step reads.
  void applyHead(int h, const float* q, const std::uint16_t* keysValues, int length,
                 float* probabilities, float* out) const;
};

}  // namespace platform::ml::ops
