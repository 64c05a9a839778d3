// The encoder's convolutions against a double-precision convolution of the same elements, with the
// weights widened all at once or a group of outputs at a time into a smaller room: groups of
// whole units, groups left short at the end, and a room too small for even one unit.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "CaseName.h"
#include "Platform/ML/Half.h"
#include "Platform/ML/Kernels/Threads.h"
#include "Platform/ML/Ops/Conv1d.h"
#include "ThreadCountGuard.h"

using namespace platform::ml;

namespace {

struct ConvolutionCase {
  const char* what;
  int in, out, stride, length;
  int roomOutputs;  // outputs whose weights the room holds
  bool halfWeights;
};

// Prints a case as its `what` text, so failure messages name the case instead of dumping its
// fields.
void PrintTo(const ConvolutionCase& c, std::ostream* os) {
  *os << c.what;
}

class Convolution : public ::testing::TestWithParam<ConvolutionCase> {
 protected:
  ThreadCountGuard threads_;
};

// GELU in its exact erf form; the expected values pass each sum through it, so the convolution's
// outputs are compared after this activation.
double gelu(double x) {
  return 0.5 * x * (1 + std::erf(x / std::sqrt(2.0)));
}

// Every output is made once, within float32's rounding of its sum, whatever the room; the groups'
// weights never reach past the room the caller was told to keep.
TEST_P(Convolution, MatchesADoublePrecisionConvolutionInAnyRoom) {
  const auto& c = GetParam();
  std::mt19937 generator(17);
  std::normal_distribution<float> normal;
  // Weights are laid out [out][tap][in] with three taps, and the input is [position][in].
  std::vector<float> w(static_cast<std::size_t>(c.out) * 3 * c.in), bias(c.out),
      x(static_cast<std::size_t>(c.length) * c.in);
  for (auto* values : {&w, &bias, &x})
    for (auto& value : *values) value = normal(generator);
  // The binary16 bits are always made, but only the binary16 cases round the reference weights to
  // them, so both sides multiply the same values.
  std::vector<std::uint16_t> halves(w.size());
  for (std::size_t i = 0; i < w.size(); ++i) {
    halves[i] = floatToHalfBits(w[i]);
    if (c.halfWeights) w[i] = halfBitsToFloat(halves[i]);
  }
  const ops::Conv1d conv{
      c.halfWeights ? kernels::Matrix{halves.data(), kernels::ElementType::float16, c.out, 3 * c.in}
                    : kernels::Matrix{w.data(), kernels::ElementType::float32, c.out, 3 * c.in},
      bias.data(), c.stride};
  const int steps = conv.outputLength(c.length);

  std::vector<double> expected(static_cast<std::size_t>(steps) * c.out), magnitude(expected.size());
  for (int t = 0; t < steps; ++t)
    for (int o = 0; o < c.out; ++o) {
      // `size` sums the absolute values of the bias and every term, so the tolerance follows the
      // cancellation in each sum.
      double sum = bias[o], size = std::abs(bias[o]);
      for (int tap = 0; tap < 3; ++tap) {
        // Taps are centred with one position of padding: at stride 2 and t=3 they read positions
        // 5, 6 and 7, and at t=0 position -1 is skipped.
        const int i = t * c.stride + tap - 1;
        if (i < 0 || i >= c.length) continue;
        for (int k = 0; k < c.in; ++k) {
          const double term = static_cast<double>(x[static_cast<std::size_t>(i) * c.in + k]) *
                              w[(static_cast<std::size_t>(o) * 3 + tap) * c.in + k];
          sum += term;
          size += std::abs(term);
        }
      }
      expected[static_cast<std::size_t>(t) * c.out + o] = gelu(sum);
      magnitude[static_cast<std::size_t>(t) * c.out + o] = size;
    }

  // The padded input is filled before any position is placed into it.
  std::vector<float> input(conv.inputSize(c.length));
  conv.pad(c.length, input.data());
  for (int i = 0; i < c.length; ++i)
    conv.place(x.data() + static_cast<std::size_t>(i) * c.in, i, 0, c.in, c.length, input.data());
  // The room in floats: for "a room smaller than a unit", 5 * 3 * 8 = 120.
  const std::size_t room = static_cast<std::size_t>(c.roomOutputs) * 3 * c.in;
  const std::size_t used = conv.groupWeightsSize(room);
  // Sentinel for the 64 slots past the used weights; any other value there shows a write beyond
  // the room.
  constexpr float kUntouched = 1234.5f;
  for (int threads : {1, 8}) {
    kernels::setThreadCount(threads);
    std::vector<float> weights(used + 64, kUntouched);
    // NaN makes any output the callback never writes fail the comparison.
    std::vector<float> y(expected.size(), std::nanf(""));
    std::vector<int> made(expected.size(), 0);
    conv.apply(input.data(), c.length, weights.data(), room,
               [&](int first, int rows, int column, int columns, const float* out) {
                 for (int r = 0; r < rows; ++r)
                   for (int k = 0; k < columns; ++k) {
                     const std::size_t at =
                         static_cast<std::size_t>(first + r) * c.out + column + k;
                     y[at] = out[static_cast<std::size_t>(r) * columns + k];
                     ++made[at];
                   }
               });
    for (std::size_t k = 0; k < y.size(); ++k) {
      // Exactly one write per output catches both gaps and overlaps between groups.
      ASSERT_EQ(made[k], 1) << "output " << k << " on " << threads << " threads";
      // The relative bound rides on the sum of magnitudes, and 1e-30 keeps it above zero when that
      // sum is zero.
      ASSERT_NEAR(y[k], expected[k], 1e-6 * magnitude[k] + 1e-30)
          << "output " << k << " on " << threads << " threads";
    }
    for (std::size_t k = used; k < weights.size(); ++k)
      ASSERT_EQ(weights[k], kUntouched) << "the weights went past their room at " << k;
  }
}

// Each case's `what` text becomes its test name through CaseNameOfWhat.
INSTANTIATE_TEST_SUITE_P(
    Rooms, Convolution,
    ::testing::Values(ConvolutionCase{"all the weights at once", 24, 40, 1, 37, 40, false},
                      ConvolutionCase{"groups of whole units from binary16", 24, 64, 2, 50, 33,
                                      true},
                      ConvolutionCase{"a short last group", 10, 40, 2, 31, 17, false},
                      ConvolutionCase{"a room smaller than a unit", 8, 40, 1, 20, 5, true},
                      ConvolutionCase{"fewer outputs than a unit", 8, 7, 2, 9, 3, false},
                      ConvolutionCase{"several bands of rows in groups", 16, 96, 2, 600, 50, true}),
    CaseNameOfWhat());

}  // namespace
