// Products with bfloat16 matrices against a double-precision sum of the rounded elements, for
// shapes with partial panels, partial steps of rows, an odd count of inputs and several passes
// over the inputs; and the outputs of inputs that are not numbers.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "Platform/ML/Half.h"
#include "Platform/ML/Kernels/Bf16Matrix.h"
#include "Platform/ML/Kernels/Threads.h"
#include "ThreadCountGuard.h"

using namespace platform::ml;

namespace {

// The nearest bfloat16, ties to even, as a float.
double rounded(float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  return std::bit_cast<float>(((bits + 0x7FFF + ((bits >> 16) & 1)) >> 16) << 16);
}

struct ShapeCase {
  const char* what;
  int rows, outputs, inputs;
  float beta;
  bool bias;
};

void PrintTo(const ShapeCase& c, std::ostream* os) {
  *os << c.what;
}

class Bf16Product : public ::testing::TestWithParam<ShapeCase> {
 protected:
  void SetUp() override {
    if (!kernels::bf16ProductsAvailable())
      GTEST_SKIP() << "this processor has no bfloat16 products";
  }
  ThreadCountGuard threads_;
};

// Sums in float32 may be off by a few of its steps of the sum of magnitudes; rounding to
// bfloat16 the wrong way would be off by 2^-9 of an element, far more. On 1 and 8 threads alike,
// the weights given in binary16 and in float32.
TEST_P(Bf16Product, MatchesADoublePrecisionSumOfTheRoundedElements) {
  const auto& c = GetParam();
  std::mt19937 generator(29);
  std::normal_distribution<float> normal;
  std::vector<float> w(static_cast<std::size_t>(c.outputs) * c.inputs),
      x(static_cast<std::size_t>(c.rows) * c.inputs), bias(static_cast<std::size_t>(c.outputs)),
      y0(static_cast<std::size_t>(c.rows) * c.outputs);
  for (auto* values : {&w, &x, &bias, &y0})
    for (auto& value : *values) value = normal(generator);
  const kernels::Bf16Matrix matrix({w.data(), kernels::ElementType::float32, c.outputs, c.inputs});

  std::vector<double> expected(y0.size()), magnitude(y0.size());
  for (int r = 0; r < c.rows; ++r)
    for (int o = 0; o < c.outputs; ++o) {
      double sum = 0, size = 0;
      for (int i = 0; i < c.inputs; ++i) {
        const double term =
            rounded(x[r * c.inputs + i]) * rounded(w[static_cast<long>(o) * c.inputs + i]);
        sum += term;
        size += std::abs(term);
      }
      const std::size_t k = static_cast<std::size_t>(r) * c.outputs + o;
      expected[k] = sum + c.beta * y0[k] + (c.bias ? bias[o] : 0);
      magnitude[k] = size + std::abs(c.beta * y0[k]) + (c.bias ? std::abs(bias[o]) : 0);
    }

  std::vector<float> results[2];
  for (int threads : {1, 8}) {
    kernels::setThreadCount(threads);
    auto& y = results[threads == 8];
    y = y0;
    kernels::gemmBf16(matrix.view(), x.data(), c.rows, c.beta, y.data(),
                      c.bias ? bias.data() : nullptr);
    for (std::size_t k = 0; k < y.size(); ++k)
      ASSERT_NEAR(y[k], expected[k], 1e-6 * magnitude[k] + 1e-30)
          << "output " << k << " on " << threads << " threads";
  }
  EXPECT_EQ(results[0], results[1]) << "the results depend on the thread count";
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, Bf16Product,
    ::testing::Values(ShapeCase{"one by one", 1, 1, 1, 0, false},
                      ShapeCase{"a partial panel, an odd input count and a partial step of rows",
                                13, 45, 7, 0, true},
                      ShapeCase{"several passes over the inputs, added to y", 30, 64, 801, 1, true},
                      ShapeCase{"several tiles of rows and of panels, y scaled", 200, 300, 64, 0.5f,
                                false},
                      ShapeCase{"an encoder's shape, narrowed", 97, 96, 384, 0, true}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// A matrix read from binary16 is rounded as the same values in float32 are.
TEST(Bf16Matrix, RoundsBinary16AsItsFloatValues) {
  if (!kernels::bf16ProductsAvailable()) GTEST_SKIP() << "this processor has no bfloat16 products";
  constexpr int kOutputs = 40, kInputs = 9;
  std::vector<std::uint16_t> halves(kOutputs * kInputs);
  std::vector<float> floats(halves.size());
  for (std::size_t k = 0; k < halves.size(); ++k) {
    halves[k] = static_cast<std::uint16_t>(0x3000 + 37 * k);  // normal binary16 values
    floats[k] = halfBitsToFloat(halves[k]);
  }
  const kernels::Bf16Matrix fromHalves(
      {halves.data(), kernels::ElementType::float16, kOutputs, kInputs});
  const kernels::Bf16Matrix fromFloats(
      {floats.data(), kernels::ElementType::float32, kOutputs, kInputs});
  std::vector<float> x(kInputs * 3, 0.25f), a(kOutputs * 3), b(kOutputs * 3);
  kernels::gemmBf16(fromHalves.view(), x.data(), 3, 0, a.data());
  kernels::gemmBf16(fromFloats.view(), x.data(), 3, 0, b.data());
  EXPECT_EQ(a, b);
}

// A NaN or an infinity in a row of x makes that row's outputs NaN or infinite, as a float
// product would; the other rows are untouched by it.
TEST(Bf16Matrix, InputsThatAreNotNumbersReachOnlyTheirOwnRow) {
  if (!kernels::bf16ProductsAvailable()) GTEST_SKIP() << "this processor has no bfloat16 products";
  constexpr int kOutputs = 33, kInputs = 20, kRows = 3;
  std::vector<float> w(kOutputs * kInputs, 0.5f), x(kRows * kInputs, 1.0f), y(kRows * kOutputs);
  x[3] = std::numeric_limits<float>::quiet_NaN();
  x[kInputs + 7] = std::numeric_limits<float>::infinity();
  const kernels::Bf16Matrix matrix({w.data(), kernels::ElementType::float32, kOutputs, kInputs});
  kernels::gemmBf16(matrix.view(), x.data(), kRows, 0, y.data());
  for (int o = 0; o < kOutputs; ++o) {
    EXPECT_TRUE(std::isnan(y[o])) << o;
    EXPECT_EQ(y[kOutputs + o], std::numeric_limits<float>::infinity()) << o;
    EXPECT_EQ(y[2 * kOutputs + o], 10.0f) << o;
  }
}

// oneDNN's OpenMP would start a team of its own on a thread that has not asked for less: each
// product runs on the thread that calls it, so that the kernels' thread count is all there is.
TEST(Bf16Matrix, ProductsStartNoThreadsOfTheirOwn) {
  if (!kernels::bf16ProductsAvailable()) GTEST_SKIP() << "this processor has no bfloat16 products";
  const ThreadCountGuard keepThreadCount;
  kernels::setThreadCount(1);
  const auto threadsNow = [] {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return std::distance(begin(tasks), end(tasks));
  };
  // A shape no other test takes, on a thread of its own, so that the product is made here.
  constexpr int kOutputs = 72, kInputs = 136, kRows = 250;
  std::vector<float> w(kOutputs * kInputs, 0.5f), x(kRows * kInputs, 1.0f), y(kRows * kOutputs);
  std::ptrdiff_t before = 0, after = 0;
  std::thread caller([&] {
    before = threadsNow();
    const kernels::Bf16Matrix matrix({w.data(), kernels::ElementType::float32, kOutputs, kInputs});
    kernels::gemmBf16(matrix.view(), x.data(), kRows, 0, y.data());
    after = threadsNow();
  });
  caller.join();
  EXPECT_LE(after, before);
  EXPECT_EQ(y.back(), 68.0f);
}

}  // namespace
