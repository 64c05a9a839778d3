// One query attending over the encoder output's keys and values, computed beforehand.
#pragma once

#include <cstdint>
#include <vector>

namespace platform::ml::ops {

struct CrossAttention {
  int width = 0;
  int heads = 0;

  // Reused buffers: each block of positions' weighted values, largest scores and sums.
  struct Scratch {
    std::vector<float> partials, maxima, sums;
  };

  // q [width]; keysValues [length, 2·width]: each position's key then value; probabilities
  // [heads, length] receives each head's softmaxed weights; out [width].
  void apply(const float* q, const float* keysValues, int length, Scratch& scratch,
             float* probabilities, float* out) const;
  // The same with the keys and values in binary16, which halves what a step reads.
  void apply(const float* q, const std::uint16_t* keysValues, int length, Scratch& scratch,
             float* probabilities, float* out) const;

 private:
  template <class Element>
  void applyTo(const float* q, const Element* keysValues, int length, Scratch& scratch,
               float* probabilities, float* out) const;
};

}  // namespace platform::ml::ops
