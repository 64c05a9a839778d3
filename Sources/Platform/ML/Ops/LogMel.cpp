/*
 * Turns power spectra into normalised log-mel levels in two passes. frame() sums each mel filter
 * over its non-zero bins for one frame, writes the log10 levels into column t of a [mel, frames]
 * array and returns the frame's maximum. The caller combines those maxima, and finish() clamps,
 * rescales and converts all the levels to binary16 in parallel. The constructor finds each
 * filter's non-zero bin range once, so every frame skips the zeros.
 */
#include "Platform/ML/Ops/LogMel.h"

#include <algorithm>
#include <cmath>

#include "Platform/ML/Kernels/Threads.h"
#include "Platform/ML/Kernels/VectorMath.h"

namespace platform::ml::ops {

LogMel::LogMel(const float* filters, int melCount, int binCount)
    : filters_(filters),
      melCount_(melCount),
      binCount_(binCount),
      first_(melCount),
      end_(melCount) {
  for (int m = 0; m < melCount; ++m) {
    const float* filter = filters + static_cast<std::size_t>(m) * binCount;
    // Zeros are trimmed from both ends; an all-zero filter ends with first == end == binCount, so
    // its energy is 0 and its level is the floor, -10.
    int first = 0, end = binCount;
    while (first < end && filter[first] == 0) ++first;
    while (end > first && filter[end - 1] == 0) --end;
    first_[m] = first;
    end_[m] = end;
  }
}

float LogMel::frame(const float* power, int t, int frames, float* levels) const {
  float largest = -INFINITY;
  for (int m = 0; m < melCount_; ++m) {
    const float* filter = filters_ + static_cast<std::size_t>(m) * binCount_;
    float energy = 0;
    for (int b = first_[m]; b < end_[m]; ++b) energy += filter[b] * power[b];
    // The 1e-10 floor keeps log10 finite: zero energy gives -10.
    const float level = std::log10(std::max(energy, 1e-10f));
    levels[static_cast<std::size_t>(m) * frames + t] = level;
    largest = std::max(largest, level);
  }
  return largest;
}

void LogMel::finish(const float* levels, int frames, float largest, std::uint16_t* out) const {
  constexpr std::int64_t kRun = 1024;
  const std::int64_t count = static_cast<std::int64_t>(melCount_) * frames;
  // The levels are cut into runs of 1024, and the runs are spread over threads with a grain of 16;
  // a count of 2500 gives 3 runs, the last of 452.
  kernels::parallelFor((count + kRun - 1) / kRun, 16, [&](std::int64_t begin, std::int64_t end) {
    float run[kRun];
    for (auto block = begin; block < end; ++block) {
      const std::int64_t first = block * kRun, n = std::min(kRun, count - first);
      // For example, with largest 2, a level of -9 is clamped to -6, which maps to (-6 + 4) / 4 =
      // -0.5.
      for (std::int64_t i = 0; i < n; ++i)
        run[i] = (std::max(levels[first + i], largest - 8.0f) + 4.0f) / 4.0f;
      kernels::floatToHalf(run, out + first, static_cast<std::size_t>(n));
    }
  });
}

}  // namespace platform::ml::ops
