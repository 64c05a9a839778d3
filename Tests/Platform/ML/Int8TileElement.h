// Reads one element of an int8 tile matrix back as the value it stands for, from the layout the
// tile products document.
#pragma once

#include "Platform/ML/Kernels/Int8Gemv.h"

inline double int8TileElement(const platform::ml::kernels::Int8Tiles& tiles, int output,
                              int input) {
  namespace k = platform::ml::kernels;
  const long tile =
      output / k::kInt8Lanes * tiles.blockStride + input / k::kInt8Group * tiles.groupStride;
  const int lane = output % k::kInt8Lanes, at = input % k::kInt8Group;
  return static_cast<double>(k::scaleValue(tiles.tiles[tile].scales[lane])) *
         tiles.tiles[tile].values[at / 2 * 2 * k::kInt8Lanes + 2 * lane + at % 2];
}
