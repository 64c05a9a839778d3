// The Slaney-style mel filter bank (area-normalised triangles, 0 Hz to half the sample rate).
#pragma once

#include <vector>

namespace platform::ml::ops {

// [melCount, fftSize/2 + 1], row-major.
std::vector<float> melFilterBank(int melCount, int fftSize, int sampleRate);

}  // namespace platform::ml::ops
