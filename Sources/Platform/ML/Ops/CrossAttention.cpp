#include "Platform/ML/Ops/CrossAttention.h"

#include <algorithm>
#include <cmath>

#include "Platform/ML/Kernels/Threads.h"
#include "Platform/ML/Kernels/VectorMath.h"

namespace platform::ml::ops {

namespace {

// Positions per block. Each block is softmaxed against its own largest score and the blocks are
// combined in block order whatever thread ran them, so the result does not depend on the thread
// count; a block's keys and values (64 rows) stay in the core's cache between their two passes.
constexpr int kBlock = 64;
// Rows fetched ahead, keys and values: the keys of one row are only part of a memory page, too
// little for the processor's own prefetching to start before they are read.
constexpr int kRowsAhead = 8;
constexpr int kLineBytes = 64;

template <class Element>
void prefetch(const Element* row, int count) {
  constexpr int perLine = kLineBytes / sizeof(Element);
  for (int i = 0; i < count; i += perLine) __builtin_prefetch(row + i, 0, 3);
}

}  // namespace

template <class Element>
void CrossAttention::applyTo(const float* q, const Element* keysValues, int length, Scratch& s,
                             float* probabilities, float* out) const {
  const int headSize = width / heads;
  const float scale = 1.0f / std::sqrt(static_cast<float>(headSize));
  const int blocks = (length + kBlock - 1) / kBlock;
  const long stride = 2L * width;
  s.partials.resize(static_cast<std::size_t>(blocks) * width);
  s.maxima.resize(static_cast<std::size_t>(blocks) * heads);
  s.sums.resize(static_cast<std::size_t>(blocks) * heads);

  // Each block: its scores, their exponentials against the block's largest one, and the values
  // those weigh, all unnormalised.
  kernels::parallelFor(blocks, /*grain=*/1, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t b = begin; b < end; ++b) {
      const int first = static_cast<int>(b) * kBlock;
      const int count = std::min(length, first + kBlock) - first;
      for (int t = first; t < first + count; ++t) {
        const Element* row = keysValues + t * stride;
        if (t + kRowsAhead < length) prefetch(row + kRowsAhead * stride, 2 * width);
        kernels::segmentDots(row, q, headSize, heads, scale, probabilities + t, length);
      }
      for (int h = 0; h < heads; ++h) {
        float* scores = probabilities + static_cast<long>(h) * length + first;
        const float largest = kernels::rowMax(scores, count);
        s.maxima[b * heads + h] = largest;
        s.sums[b * heads + h] = kernels::expShifted(scores, count, largest);
      }
      float* partial = s.partials.data() + b * width;
      std::fill(partial, partial + width, 0.0f);
      for (int t = first; t < first + count; ++t)
        kernels::segmentAxpys(probabilities + t, length, keysValues + t * stride + width, headSize,
                              heads, partial);
    }
  });

  // The blocks rescaled to each head's largest score overall, and normalised.
  for (int h = 0; h < heads; ++h) {
    float largest = s.maxima[h];
    for (int b = 1; b < blocks; ++b) largest = std::max(largest, s.maxima[b * heads + h]);
    float total = 0;
    for (int b = 0; b < blocks; ++b) {
      float& factor = s.maxima[b * heads + h];
      factor = std::exp(factor - largest);
      total += factor * s.sums[b * heads + h];
    }
    const float inverse = 1.0f / total;
    float* head = out + static_cast<long>(h) * headSize;
    std::fill(head, head + headSize, 0.0f);
    float* row = probabilities + static_cast<long>(h) * length;
    for (int b = 0; b < blocks; ++b) {
      const float factor = s.maxima[b * heads + h];
      kernels::axpy(factor, s.partials.data() + static_cast<long>(b) * width + h * headSize, head,
                    headSize);
      const int first = b * kBlock;
      const int count = std::min(length, first + kBlock) - first;
      const float weight = factor * inverse;
      for (int t = first; t < first + count; ++t) row[t] *= weight;
    }
    for (int j = 0; j < headSize; ++j) head[j] *= inverse;
  }
}

void CrossAttention::apply(const float* q, const float* keysValues, int length, Scratch& scratch,
                           float* probabilities, float* out) const {
  applyTo(q, keysValues, length, scratch, probabilities, out);
}

void CrossAttention::apply(const float* q, const std::uint16_t* keysValues, int length,
                           Scratch& scratch, float* probabilities, float* out) const {
  applyTo(q, keysValues, length, scratch, probabilities, out);
}

}  // namespace platform::ml::ops
