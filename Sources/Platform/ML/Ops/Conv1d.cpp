/*
 * Computes the convolution one group of output channels at a time. Each group's weights are
 * widened tap-major into the caller's room and packed as three float32 matrices. Their products
 * over the phased input are summed per tile with bias and GELU, and each tile goes to `results`.
 * place and pad must fill the input before apply.
 */
#include "Platform/ML/Ops/Conv1d.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "Platform/ML/Kernels/PackedMatrix.h"
#include "Platform/ML/Kernels/ProductTiles.h"
#include "Platform/ML/Kernels/Threads.h"

namespace platform::ml::ops {

namespace {

// Outputs of a group of widened weights come in multiples of this many, where there are as many.
constexpr int kGroupUnit = 16;

// floor(a / b) for b > 0.
int floorDivide(int a, int b) {
  // Rounds toward minus infinity: floorDivide(−1, 2) = −1, where −1 / 2 gives 0; tap 0 needs this.
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}

}  // namespace

std::size_t Conv1d::inputSize(int inputLength) const {
  return static_cast<std::size_t>(stride) * phaseRows(inputLength) * inChannels();
}

void Conv1d::place(const float* x, int i, int first, int count, int inputLength,
                   float* input) const {
  // The +1 skips the phase's leading zero row: with stride 2 and 5 rows, phaseRows is 5 and row 3
  // lands at 1·5 + 1 + 1 = 7.
  const std::size_t row =
      static_cast<std::size_t>(i % stride) * phaseRows(inputLength) + i / stride + 1;
  std::copy_n(x, count, input + row * inChannels() + first);
}

void Conv1d::pad(int inputLength, float* input) const {
  const int rows = phaseRows(inputLength);
  for (int phase = 0; phase < stride; ++phase) {
    // These are the input rows in this phase. With stride 2 and length 5, phase 0 holds 3 and
    // phase 1 holds 2, so phase 1 keeps two trailing zero rows.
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

int Conv1d::groupSize(std::size_t room) const {
  const int out = outChannels();
  const auto fits = static_cast<int>(std::min<std::size_t>(room / weight.columns, out));
  // Where not all outputs fit, the group is whole units of 16, never under one unit. Groups are
  // then evened out: with 130 outputs and room for 100, most is 96 and there are 2 groups of 80,
  // not 96 and 34.
  const int most =
      fits == out ? out : std::max(fits / kGroupUnit * kGroupUnit, std::min(kGroupUnit, out));
  const int groups = (out + most - 1) / most;
  return std::min(most, ((out + groups - 1) / groups + kGroupUnit - 1) / kGroupUnit * kGroupUnit);
}

void Conv1d::apply(const float* input, int inputLength, float* weights, std::size_t room,
                   const Results& results) const {
  const int in = inChannels(), out = outChannels();
  const int size = groupSize(room);
  for (int start = 0; start < out; start += size) {
    const int count = std::min(size, out - start);
    // Each tap's matrix [count, inChannels], one after the other.
    kernels::parallelFor(count, 64, [&](std::int64_t begin, std::int64_t end) {
      std::vector<float> row(static_cast<std::size_t>(weight.columns));
      for (auto o = begin; o < end; ++o) {
        kernels::matrixRow(weight, start + static_cast<int>(o), row.data());
        // Tap-major within the group, so each tap's [count, in] matrix is one contiguous block.
        for (int tap = 0; tap < 3; ++tap)
          std::copy_n(row.data() + tap * in, in,
                      weights + (static_cast<std::size_t>(tap) * count + o) * in);
      }
    });
    std::optional<kernels::PackedMatrix> taps[3];
    kernels::TileTerm terms[3];
    for (int tap = 0; tap < 3; ++tap) {
      taps[tap].emplace(kernels::Matrix{weights + static_cast<std::size_t>(tap) * count * in,
                                        kernels::ElementType::float32, count, in},
                        kernels::DnnlType::f32);
      terms[tap] = {&*taps[tap], input + tapStart(tap, inputLength)};
    }
    const kernels::PackedMatrix& panels = *taps[0];
    kernels::sumTiles(terms, bias + start, outputLength(inputLength),
                      {kernels::DnnlType::f32, /*gelu=*/true},
                      [&](std::size_t, int first, int rows, int panel, const void* tile) {
                        // Panel columns are offset by the group's first output to give output
                        // channels.
                        results(first, rows, start + panel * panels.panelWidth(),
                                panels.panelColumns(panel), static_cast<const float*>(tile));
                      });
  }
}

}  // namespace platform::ml::ops
