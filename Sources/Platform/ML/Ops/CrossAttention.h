// One query attending over the encoder output's keys and values, computed beforehand. A head at a
// time, so that each head's work can go to its own thread.
#pragma once

#include <type_traits>

#include "Platform/ML/Kernels/Matrix.h"

namespace platform::ml::ops {

struct CrossAttention {
  int width = 0;
  int heads = 0;

  // Head h's keys, or its values, in keysValues [2·heads, length, headSize]: every head's keys,
  // then every head's values, so that a head reads two runs of memory. The elements are float or
  // binary16 (std::uint16_t), which halves what a step reads.
  template <class Element>
  kernels::Matrix keys(int h, const Element* keysValues, int length) const {
    constexpr auto type = std::is_same_v<Element, float> ? kernels::ElementType::float32
                                                         : kernels::ElementType::float16;
    const int headSize = width / heads;
    return {keysValues + h * static_cast<long>(length) * headSize, type, length, headSize};
  }
  template <class Element>
  kernels::Matrix values(int h, const Element* keysValues, int length) const {
    return keys(heads + h, keysValues, length);
  }

  // One head's query q [headSize] against its keys and values [length, headSize], the values
  // possibly rounded to int8 for the transposed product; probabilities [length] receives the
  // softmaxed weights and out [headSize] the values they weigh.
  void applyHead(const float* q, const kernels::Matrix& keys, const kernels::Matrix& values,
                 float* probabilities, float* out) const;
};

}  // namespace platform::ml::ops
