// Mel energies on a log10 scale, floored at 1e-10, clamped to 8 below their maximum and mapped
// by (x + 4) / 4.
#pragma once

#include <cstdint>
#include <vector>

namespace platform::ml::ops {

class LogMel {
 public:
  // filters[melCount, binCount], borrowed. Each filter's sum runs over the bins where it is not
  // zero: a mel filter covers a few bins of the spectrum.
  LogMel(const float* filters, int melCount, int binCount);

  int melCount() const { return melCount_; }
  // The levels of frame t from its power[binCount]: log10 of each filter's energy, floored at
  // 1e-10, into levels[m·frames + t]. Returns the largest. Frames may go on different threads.
  float frame(const float* power, int t, int frames, float* levels) const;
  // out[melCount, frames] in binary16 from the levels, clamped to 8 below `largest` (of all the
  // frames) and mapped by (x + 4) / 4.
  void finish(const float* levels, int frames, float largest, std::uint16_t* out) const;

 private:
  const float* filters_;
  int melCount_;
  int binCount_;
  std::vector<int> first_, end_;  // of each filter's bins not zero
};

}  // namespace platform::ml::ops
