// Short-time power spectrum: periodic Hann window, centred frames with reflect padding. The
// windowed DFT is a matrix product of the frames with a table of cosines and sines, taken in tiles
// of whole spectra whose frames are cut from the audio as a tile takes them and whose results
// become powers while they are in cache.
#pragma once

#include <functional>
#include <memory>

#include "Platform/ML/Kernels/PackedMatrix.h"

namespace platform::ml::ops {

class PowerSpectrum {
 public:
  PowerSpectrum(int fftSize, int hopLength);

  int binCount() const { return fftSize_ / 2 + 1; }
  // Hands frame(t, power) the power[binCount] of each of the first `frames` frames of
  // audio[samples], from the kernels' threads, each frame once; frame t is centred on sample
  // t·hop. Needs samples > fftSize/2.
  using Frame = std::function<void(int t, const float* power)>;
  void apply(const float* audio, int samples, int frames, const Frame& frame) const;

 private:
  int fftSize_;
  int hopLength_;
  // [2·binCount, fftSize]: for each bin, window·cos and then window·sin; in one panel, so that a
  // tile holds whole spectra.
  std::unique_ptr<const kernels::PackedMatrix> basis_;
};

}  // namespace platform::ml::ops
