#include "Platform/ML/Ops/PowerSpectrum.h"

#include <cmath>
#include <numbers>

#include "Platform/ML/Kernels/Blas.h"
#include "Platform/ML/Kernels/FloatBuffer.h"
#include "Platform/ML/Kernels/Threads.h"

namespace platform::ml::ops {

PowerSpectrum::PowerSpectrum(int fftSize, int hopLength)
    : fftSize_(fftSize), hopLength_(hopLength) {
  const int bins = binCount();
  basis_.resize(static_cast<std::size_t>(fftSize) * 2 * bins);
  for (int n = 0; n < fftSize; ++n) {
    const double window = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * n / fftSize);
    for (int k = 0; k < bins; ++k) {
      // n·k mod N keeps the angle small, so the table is exact to float precision.
      const double angle = 2 * std::numbers::pi * ((static_cast<long>(n) * k) % fftSize) / fftSize;
      basis_[static_cast<std::size_t>(n) * 2 * bins + k] =
          static_cast<float>(window * std::cos(angle));
      basis_[static_cast<std::size_t>(n) * 2 * bins + bins + k] =
          static_cast<float>(-window * std::sin(angle));
    }
  }
}

void PowerSpectrum::apply(const float* audio, int samples, int frames, float* power) const {
  const int bins = binCount();
  const int half = fftSize_ / 2;
  kernels::FloatBuffer framed(static_cast<std::size_t>(frames) * fftSize_);
  kernels::parallelFor(frames, /*grain=*/64, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t t = begin; t < end; ++t) {
      float* frame = framed.data() + t * fftSize_;
      for (int n = 0; n < fftSize_; ++n) {
        long i = t * hopLength_ + n - half;
        if (i < 0) i = -i;
        if (i >= samples) i = 2L * (samples - 1) - i;
        frame[n] = audio[i];
      }
    }
  });
  kernels::FloatBuffer spectrum(static_cast<std::size_t>(frames) * 2 * bins);
  kernels::gemm(kernels::Transpose::no, kernels::Transpose::no, frames, 2 * bins, fftSize_, 1,
                framed.data(), fftSize_, basis_.data(), 2 * bins, 0, spectrum.data(), 2 * bins);
  kernels::parallelFor(frames, /*grain=*/256, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t t = begin; t < end; ++t) {
      const float* re = spectrum.data() + t * 2 * bins;
      const float* im = re + bins;
      for (int k = 0; k < bins; ++k) power[t * bins + k] = re[k] * re[k] + im[k] * im[k];
    }
  });
}

}  // namespace platform::ml::ops
