// Mel energies on a log10 scale, floored at 1e-10, clamped to 8 below their maximum and mapped
// by (x + 4) / 4.
#pragma once

namespace platform::ml::ops {

struct LogMel {
  const float* filters = nullptr;  // [melCount, binCount], borrowed
  int melCount = 0;
  int binCount = 0;

  // out[melCount, frames] from power[frames, binCount].
  void apply(const float* power, int frames, float* out) const;
};

}  // namespace platform::ml::ops
