/*
 * Builds a [melCount, bins] bank of triangular filters. Their melCount + 2 edges are spaced evenly
 * in mel from 0 Hz to Nyquist, and each triangle is scaled so that its peak is 2 divided by its
 * base width in Hz.
 */
#include "Platform/ML/Ops/MelFilterBank.h"

#include <algorithm>
#include <cmath>

namespace platform::ml::ops {

namespace {

// Linear below 1 kHz, logarithmic above (Slaney's auditory toolbox scale).
constexpr double kLinearStep = 200.0 / 3.0;
constexpr double kLogStartHz = 1000.0;
// The mel at which the scale turns logarithmic: 1000 / (200/3) = 15.
constexpr double kLogStartMel = kLogStartHz / kLinearStep;
// The per-mel step of the logarithmic part: 27 mels span a factor of 6.4 in frequency.
const double kLogStep = std::log(6.4) / 27.0;

double hzToMel(double hz) {
  return hz >= kLogStartHz ? kLogStartMel + std::log(hz / kLogStartHz) / kLogStep
                           : hz / kLinearStep;
}

double melToHz(double mel) {
  return mel >= kLogStartMel ? kLogStartHz * std::exp(kLogStep * (mel - kLogStartMel))
                             : mel * kLinearStep;
}

}  // namespace

std::vector<float> melFilterBank(int melCount, int fftSize, int sampleRate) {
  const int bins = fftSize / 2 + 1;
  const double nyquist = sampleRate / 2.0;
  std::vector<double> edges(melCount + 2);
  const double topMel = hzToMel(nyquist);
  // Edges m and m + 2 bound filter m, and edge m + 1 is its peak; with melCount 80 there are 82
  // edges, the last at Nyquist.
  for (int i = 0; i < melCount + 2; ++i) edges[i] = melToHz(topMel * i / (melCount + 1));
  std::vector<float> bank(static_cast<std::size_t>(melCount) * bins);
  for (int m = 0; m < melCount; ++m) {
    // A triangle of base w and height 2/w has unit area in Hz.
    const double norm = 2.0 / (edges[m + 2] - edges[m]);
    for (int b = 0; b < bins; ++b) {
      // Bin b lies at b/(bins − 1) of Nyquist; with fftSize 400 and 16 kHz audio, bin 100 of 201
      // sits at 4 kHz.
      const double hz = nyquist * b / (bins - 1);
      const double lower = (hz - edges[m]) / (edges[m + 1] - edges[m]);
      const double upper = (edges[m + 2] - hz) / (edges[m + 2] - edges[m + 1]);
      // The smaller of the two slopes traces the triangle, and clamping at 0 zeroes the bins
      // outside it.
      bank[static_cast<std::size_t>(m) * bins + b] =
          static_cast<float>(std::max(0.0, std::min(lower, upper)) * norm);
    }
  }
  return bank;
}

}  // namespace platform::ml::ops
