#include "Platform/ML/Ops/Conv1d.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "Platform/ML/Kernels/PackedMatrix.h"
#include "Platform/ML/Kernels/ProductTiles.h"
#include "Platform/ML/Kernels/Threads.h"

namespace platform::ml::ops {

namespace {

// floor(a / b) for b > 0.
int floorDivide(int a, int b) {
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}

}  // namespace

std::size_t Conv1d::inputSize(int inputLength) const {
  return static_cast<std::size_t>(stride) * phaseRows(inputLength) * inChannels();
}

void Conv1d::place(const float* x, int i, int first, int count, int inputLength,
                   float* input) const {
  const std::size_t row =
      static_cast<std::size_t>(i % stride) * phaseRows(inputLength) + i / stride + 1;
  std::copy_n(x, count, input + row * inChannels() + first);
}

void Conv1d::pad(int inputLength, float* input) const {
  const int rows = phaseRows(inputLength);
  for (int phase = 0; phase < stride; ++phase) {
    const int filled = (inputLength - phase + stride - 1) / stride;
    float* start = input + static_cast<std::size_t>(phase) * rows * inChannels();
    std::fill_n(start, inChannels(), 0.0f);
    std::fill(start + static_cast<std::size_t>(filled + 1) * inChannels(),
              start + static_cast<std::size_t>(rows) * inChannels(), 0.0f);
  }
}

std::size_t Conv1d::tapStart(int tap, int inputLength) const {
  // Output step t reads input row t·stride + tap − 1: in phase (tap − 1) mod stride, at
  // t + floor((tap − 1) / stride).
  const int phase = ((tap - 1) % stride + stride) % stride;
  return (static_cast<std::size_t>(phase) * phaseRows(inputLength) + 1 +
          floorDivide(tap - 1, stride)) *
         inChannels();
}

void Conv1d::apply(const float* input, int inputLength, float* weights,
                   const Results& results) const {
  // Each tap's matrix [outChannels, inChannels], one after the other.
  const int in = inChannels(), out = outChannels();
  kernels::parallelFor(out, 64, [&](std::int64_t begin, std::int64_t end) {
    std::vector<float> row(static_cast<std::size_t>(weight.columns));
    for (auto o = begin; o < end; ++o) {
      kernels::matrixRow(weight, static_cast<int>(o), row.data());
      for (int tap = 0; tap < 3; ++tap)
        std::copy_n(row.data() + tap * in, in,
                    weights + (static_cast<std::size_t>(tap) * out + o) * in);
    }
  });
  std::optional<kernels::PackedMatrix> taps[3];
  kernels::TileTerm terms[3];
  for (int tap = 0; tap < 3; ++tap) {
    taps[tap].emplace(kernels::Matrix{weights + static_cast<std::size_t>(tap) * out * in,
                                      kernels::ElementType::float32, out, in},
                      kernels::DnnlType::f32);
    terms[tap] = {&*taps[tap], input + tapStart(tap, inputLength)};
  }
  const kernels::PackedMatrix& panels = *taps[0];
  kernels::sumTiles(terms, bias, outputLength(inputLength), {kernels::DnnlType::f32, /*gelu=*/true},
                    [&](std::size_t, int first, int rows, int panel, const void* tile) {
                      results(first, rows, panel * panels.panelWidth(), panels.panelColumns(panel),
                              static_cast<const float*>(tile));
                    });
}

}  // namespace platform::ml::ops
