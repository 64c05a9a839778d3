/*
 * Computes short-time power spectra as a matrix product. The constructor builds a [2·bins,
 * fftSize] table of Hann-windowed cosines and negated sines and packs it as a float32 matrix whose
 * packing unit spans all 2·bins rows. apply has the tile kernel cut frames from the audio on
 * demand, with reflect padding. It then sums the squares of each cosine/sine pair of the results
 * into a per-thread power vector and passes that vector to the callback, one frame at a time.
 */
#include "Platform/ML/Ops/PowerSpectrum.h"

#include <cmath>
#include <numbers>
#include <vector>

#include "Platform/ML/Kernels/FloatBuffer.h"
#include "Platform/ML/Kernels/ProductTiles.h"

namespace platform::ml::ops {

PowerSpectrum::PowerSpectrum(int fftSize, int hopLength)
    : fftSize_(fftSize), hopLength_(hopLength) {
  const int bins = binCount();
  std::vector<float> table(static_cast<std::size_t>(fftSize) * 2 * bins);
  for (int k = 0; k < bins; ++k)
    for (int n = 0; n < fftSize; ++n) {
      // The window is periodic: it divides by fftSize rather than fftSize − 1.
      const double window = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * n / fftSize);
      // n·k mod N keeps the angle small, so the table is exact to float precision.
      const double angle = 2 * std::numbers::pi * ((static_cast<long>(n) * k) % fftSize) / fftSize;
      // Rows 2k and 2k + 1 hold bin k's real and imaginary parts, so each adjacent pair of outputs
      // is one complex coefficient.
      table[(2 * static_cast<std::size_t>(k)) * fftSize + n] =
          static_cast<float>(window * std::cos(angle));
      table[(2 * static_cast<std::size_t>(k) + 1) * fftSize + n] =
          static_cast<float>(-window * std::sin(angle));
    }
  basis_ = std::make_unique<kernels::PackedMatrix>(
      kernels::Matrix{table.data(), kernels::ElementType::float32, 2 * bins, fftSize},
      kernels::DnnlType::f32, kernels::Packing{.unit = 2 * bins, .copied = true});
}

void PowerSpectrum::apply(const float* audio, int samples, int frames, const Frame& frame) const {
  const int bins = binCount();
  const int half = fftSize_ / 2;
  const kernels::TileProduct products[] = {{basis_.get()}};
  // A band's frames, mirrored once at each end of the audio.
  const auto framed = [&](int first, int rows) -> const void* {
    // One buffer per thread is reused, so the pointer this returns is overwritten by the same
    // thread's next call.
    thread_local kernels::FloatBuffer buffer;
    buffer.resize(static_cast<std::size_t>(rows) * fftSize_);
    float* out = buffer.data();
    for (int t = first; t < first + rows; ++t, out += fftSize_)
      for (int n = 0; n < fftSize_; ++n) {
        // Frame t starts half a window before sample t·hop, so that sample is its centre.
        long i = static_cast<long>(t) * hopLength_ + n - half;
        // The audio is reflected without repeating the edge sample; with 100 samples, index −3
        // reads 3 and index 102 reads 2·99 − 102 = 96. There is a single reflection each way,
        // which is why samples > fftSize/2 is needed.
        if (i < 0) i = -i;
        if (i >= samples) i = 2L * (samples - 1) - i;
        out[n] = audio[i];
      }
    return buffer.data();
  };
  kernels::productTiles(
      products, frames, framed, {}, [&](std::size_t, int first, int rows, int, const void* out) {
        thread_local std::vector<float> power;
        power.resize(static_cast<std::size_t>(bins));
        for (int r = 0; r < rows; ++r) {
          const float* pairs =
              static_cast<const float*>(out) + static_cast<std::size_t>(r) * 2 * bins;
          // Each bin's power is re² + im²; a pair of 3 and 4 gives 25.
          for (int k = 0; k < bins; ++k)
            power[k] = pairs[2 * k] * pairs[2 * k] + pairs[2 * k + 1] * pairs[2 * k + 1];
          frame(first + r, power.data());
        }
      });
}

}  // namespace platform::ml::ops
