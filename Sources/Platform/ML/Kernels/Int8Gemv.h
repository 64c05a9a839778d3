// Matrix-vector products with int8 matrices held in tiles of kInt8Lanes outputs by kInt8Group
// inputs. In a tile, each pair of inputs holds the two elements of every output side by side
// (32 bytes), so that one integer multiply-add takes a pair of inputs for all sixteen outputs
// without widening the elements to floats; each output has a bfloat16 scale for the tile's
// inputs, kept after the tile's elements so that a product reads one stream of memory, which one
// core reads much closer to the memory's speed than two. x is rounded to int16 against its
// largest magnitude, a step far below the weights'.
#pragma once

#include <bit>
#include <cstdint>

#include "Platform/ML/Kernels/NarrowGemv.h"

namespace platform::ml::kernels {

constexpr int kInt8Group = 16;  // inputs a tile and a scale cover
constexpr int kInt8Lanes = 16;  // outputs a tile covers

struct Int8Tile {
  std::int8_t values[kInt8Group * kInt8Lanes];
  std::uint16_t scales[kInt8Lanes];  // bfloat16 bit patterns
};

inline float scaleValue(std::uint16_t bfloat16) {
  return std::bit_cast<float>(static_cast<std::uint32_t>(bfloat16) << 16);
}

// Tiles of a matrix, from the first one a product reads: element (output o, input i) is value
// (i mod kInt8Group) / 2 · 32 + (o mod 16) · 2 + i mod 2 of tile (o / 16, i / kInt8Group), times
// that tile's scale o mod 16. Inputs past a product's last stand for zero.
struct Int8Tiles {
  const Int8Tile* tiles = nullptr;
  long blockStride = 0;  // tiles from one block of outputs to the next
  long groupStride = 0;  // tiles from one group of inputs to the next
};

// y[outputs] = a · x[inputs] + beta · y, spread over threads by blocks of outputs; each output is
// summed in one thread in a fixed order, so results do not depend on the thread count.
void gemvInt8(const Int8Tiles& a, int outputs, int inputs, const float* x, float beta, float* y);
void gemvInt8(GemvKernel kernel, const Int8Tiles& a, int outputs, int inputs, const float* x,
              float beta, float* y);

}  // namespace platform::ml::kernels
