// Short-time power spectrum: periodic Hann window, centred frames with reflect padding.
#pragma once

#include <vector>

namespace platform::ml::ops {

class PowerSpectrum {
 public:
  PowerSpectrum(int fftSize, int hopLength);

  int binCount() const { return fftSize_ / 2 + 1; }
  // power[frames, binCount] of the first `frames` frames of audio[samples]; frame t is centred
  // on sample t·hop. Needs samples > fftSize/2.
  void apply(const float* audio, int samples, int frames, float* power) const;

 private:
  int fftSize_;
  int hopLength_;
  std::vector<float> basis_;  // [fftSize, 2·binCount]: window·cos and window·sin, side by side
};

}  // namespace platform::ml::ops
