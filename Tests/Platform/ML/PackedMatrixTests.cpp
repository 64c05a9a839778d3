// Products of many rows with packed matrices against a double-precision sum of the elements they
// read (rounded to bfloat16 where they are), for shapes with partial panels, partial bands of rows,
// an odd count of inputs and several passes over the inputs; their results added to others,
// through GELU and rounded; and the outputs of inputs that are not numbers.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "CaseName.h"
#include "Platform/ML/Half.h"
#include "Platform/ML/Kernels/PackedMatrix.h"
#include "Platform/ML/Kernels/ProductTiles.h"
#include "Platform/ML/Kernels/Threads.h"
#include "Platform/ML/Kernels/VectorMath.h"
#include "ThreadCountGuard.h"

using namespace platform::ml;
using kernels::DnnlType;

namespace {

// The nearest bfloat16, ties to even, as a float.
double rounded(float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  return std::bit_cast<float>(((bits + 0x7FFF + ((bits >> 16) & 1)) >> 16) << 16);
}

double bf16Value(std::uint16_t bits) {
  return std::bit_cast<float>(static_cast<std::uint32_t>(bits) << 16);
}

struct ShapeCase {
  const char* what;
  int rows, outputs, inputs;
  DnnlType type;
  bool halfWeights;  // the matrix given in binary16 rather than float32
  bool bias;
  bool added;           // the results added to what y holds
  bool gelu;            // GELU of the results, which are then of the matrix's type
  bool copied = false;  // float32 reordered into a copy of its own
};

void PrintTo(const ShapeCase& c, std::ostream* os) {
  *os << c.what;
}

class PackedProduct : public ::testing::TestWithParam<ShapeCase> {
 protected:
  void SetUp() override {
    if (GetParam().type == DnnlType::bf16 && !kernels::bf16ProductsAvailable())
      GTEST_SKIP() << "this processor has no bfloat16 products";
  }
  ThreadCountGuard threads_;
};

double gelu(double x) {
  return 0.5 * x * (1 + std::erf(x / std::sqrt(2.0)));
}

// Sums in float32 may be off by a few of its steps of the sum of magnitudes; rounding to
// bfloat16 the wrong way would be off by 2^-9 of an element, far more. Results rounded to
// bfloat16 may be off by half their own step besides. On 1 and 8 threads alike.
TEST_P(PackedProduct, MatchesADoublePrecisionSumOfTheElementsItReads) {
  const auto& c = GetParam();
  const bool bf16 = c.type == DnnlType::bf16;
  std::mt19937 generator(29);
  std::normal_distribution<float> normal;
  std::vector<float> w(static_cast<std::size_t>(c.outputs) * c.inputs),
      x(static_cast<std::size_t>(c.rows) * c.inputs), bias(static_cast<std::size_t>(c.outputs)),
      y0(static_cast<std::size_t>(c.rows) * c.outputs);
  for (auto* values : {&w, &x, &bias, &y0})
    for (auto& value : *values) value = normal(generator);
  std::vector<std::uint16_t> halves(w.size()), xRounded(x.size());
  for (std::size_t i = 0; i < w.size(); ++i) {
    halves[i] = floatToHalfBits(w[i]);
    if (c.halfWeights) w[i] = halfBitsToFloat(halves[i]);
  }
  kernels::floatToBf16(x.data(), xRounded.data(), x.size());
  const kernels::PackedMatrix matrix(
      c.halfWeights
          ? kernels::Matrix{halves.data(), kernels::ElementType::float16, c.outputs, c.inputs}
          : kernels::Matrix{w.data(), kernels::ElementType::float32, c.outputs, c.inputs},
      c.type, kernels::Packing{.copied = c.copied});
  const auto element = [&](float value) { return bf16 ? rounded(value) : value; };

  std::vector<double> expected(y0.size()), magnitude(y0.size());
  for (int r = 0; r < c.rows; ++r)
    for (int o = 0; o < c.outputs; ++o) {
      double sum = c.bias ? bias[o] : 0, size = c.bias ? std::abs(bias[o]) : 0;
      for (int i = 0; i < c.inputs; ++i) {
        const double term = element(x[static_cast<std::size_t>(r) * c.inputs + i]) *
                            element(w[static_cast<std::size_t>(o) * c.inputs + i]);
        sum += term;
        size += std::abs(term);
      }
      const std::size_t k = static_cast<std::size_t>(r) * c.outputs + o;
      expected[k] = c.gelu ? gelu(sum) : sum + (c.added ? y0[k] : 0);
      magnitude[k] = size + (c.added ? std::abs(y0[k]) : 0);
    }

  const kernels::TileProduct products[] = {{&matrix, c.bias ? bias.data() : nullptr}};
  const DnnlType results = c.gelu ? c.type : DnnlType::f32;
  std::vector<float> outputs[2];
  for (int threads : {1, 8}) {
    kernels::setThreadCount(threads);
    auto& y = outputs[threads == 8];
    y = y0;
    std::vector<std::uint16_t> yRounded(y.size(), 0x7FC0);
    const void* in = bf16 ? static_cast<const void*>(xRounded.data()) : x.data();
    if (c.added)
      kernels::productTiles(products, in, c.rows, {}, kernels::addedTo(matrix, y.data(), y.data()));
    else
      kernels::productTiles(
          products, in, c.rows, {results, c.gelu},
          kernels::copiedTo(
              matrix, results,
              results == DnnlType::bf16 ? static_cast<void*>(yRounded.data()) : y.data()));
    if (results == DnnlType::bf16)
      for (std::size_t k = 0; k < y.size(); ++k) y[k] = static_cast<float>(bf16Value(yRounded[k]));
    for (std::size_t k = 0; k < y.size(); ++k)
      ASSERT_NEAR(y[k], expected[k],
                  1e-6 * magnitude[k] +
                      (results == DnnlType::bf16 ? std::abs(expected[k]) / 256 : 0) + 1e-30)
          << "output " << k << " on " << threads << " threads";
  }
  EXPECT_EQ(outputs[0], outputs[1]) << "the results depend on the thread count";
}

using enum kernels::DnnlType;

INSTANTIATE_TEST_SUITE_P(
    Shapes, PackedProduct,
    ::testing::Values(
        ShapeCase{"one by one", 1, 1, 1, bf16, false, false, false, false},
        ShapeCase{"a partial panel an odd input count and a partial band", 13, 45, 7, bf16, false,
                  true, false, false},
        ShapeCase{"several passes over the inputs added to y", 30, 64, 801, bf16, false, true, true,
                  false},
        ShapeCase{"several bands and panels", 200, 300, 64, bf16, false, false, false, false},
        ShapeCase{"an encoder's shape from binary16", 97, 96, 384, bf16, true, true, false, false},
        ShapeCase{"GELU rounded to bfloat16", 100, 300, 64, bf16, false, true, false, true},
        ShapeCase{"float32 over several bands and panels", 200, 300, 64, f32, false, true, false,
                  false},
        ShapeCase{"binary16 widened a panel at a time", 150, 600, 80, f32, true, true, true, false},
        ShapeCase{"binary16 of a great depth", 70, 130, 5000, f32, true, false, false, false},
        ShapeCase{"GELU in float32", 100, 300, 64, f32, true, true, false, true},
        ShapeCase{"float32 reordered", 150, 600, 80, f32, true, true, true, false, true}),
    CaseNameOfWhat());

// A matrix read from binary16 is rounded as the same values in float32 are.
TEST(PackedMatrix, RoundsBinary16AsItsFloatValues) {
  if (!kernels::bf16ProductsAvailable()) GTEST_SKIP() << "this processor has no bfloat16 products";
  constexpr int kOutputs = 40, kInputs = 9;
  std::vector<std::uint16_t> halves(kOutputs * kInputs);
  std::vector<float> floats(halves.size());
  for (std::size_t k = 0; k < halves.size(); ++k) {
    halves[k] = static_cast<std::uint16_t>(0x3000 + 37 * k);  // normal binary16 values
    floats[k] = halfBitsToFloat(halves[k]);
  }
  const kernels::PackedMatrix fromHalves(
      {halves.data(), kernels::ElementType::float16, kOutputs, kInputs}, bf16);
  const kernels::PackedMatrix fromFloats(
      {floats.data(), kernels::ElementType::float32, kOutputs, kInputs}, bf16);
  std::vector<std::uint16_t> x(kInputs * 3, 0x3E80);  // 0.25
  std::vector<float> a(kOutputs * 3), b(kOutputs * 3);
  const kernels::TileProduct first[] = {{&fromHalves}}, second[] = {{&fromFloats}};
  kernels::productTiles(first, x.data(), 3, {}, kernels::copiedTo(fromHalves, f32, a.data()));
  kernels::productTiles(second, x.data(), 3, {}, kernels::copiedTo(fromFloats, f32, b.data()));
  EXPECT_EQ(a, b);
}

// A NaN or an infinity in a row of x makes that row's outputs NaN or infinite, as a float
// product would; the other rows are untouched by it. In either element type.
TEST(PackedMatrix, InputsThatAreNotNumbersReachOnlyTheirOwnRow) {
  constexpr int kOutputs = 33, kInputs = 20, kRows = 3;
  std::vector<float> w(kOutputs * kInputs, 0.5f), x(kRows * kInputs, 1.0f);
  x[3] = std::numeric_limits<float>::quiet_NaN();
  x[kInputs + 7] = std::numeric_limits<float>::infinity();
  std::vector<std::uint16_t> xRounded(x.size());
  kernels::floatToBf16(x.data(), xRounded.data(), x.size());
  for (DnnlType type : {bf16, f32}) {
    if (type == bf16 && !kernels::bf16ProductsAvailable()) continue;
    SCOPED_TRACE(type == bf16 ? "bfloat16" : "float32");
    const kernels::PackedMatrix matrix({w.data(), kernels::ElementType::float32, kOutputs, kInputs},
                                       type);
    std::vector<float> y(kRows * kOutputs);
    const kernels::TileProduct products[] = {{&matrix}};
    kernels::productTiles(products,
                          type == bf16 ? static_cast<const void*>(xRounded.data()) : x.data(),
                          kRows, {}, kernels::copiedTo(matrix, f32, y.data()));
    for (int o = 0; o < kOutputs; ++o) {
      EXPECT_TRUE(std::isnan(y[o])) << o;
      EXPECT_EQ(y[kOutputs + o], std::numeric_limits<float>::infinity()) << o;
      EXPECT_EQ(y[2 * kOutputs + o], 10.0f) << o;
    }
  }
}

// oneDNN's OpenMP would start a team of its own on a thread that has not asked for less: each
// product runs on the thread that calls it, so that the kernels' thread count is all there is.
TEST(PackedMatrix, ProductsStartNoThreadsOfTheirOwn) {
  if (!kernels::bf16ProductsAvailable()) GTEST_SKIP() << "this processor has no bfloat16 products";
  const ThreadCountGuard keepThreadCount;
  kernels::setThreadCount(1);
  const auto threadsNow = [] {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return std::distance(begin(tasks), end(tasks));
  };
  // A shape no other test takes, on a thread of its own, so that the product is made here.
  constexpr int kOutputs = 72, kInputs = 136, kRows = 250;
  std::vector<float> w(kOutputs * kInputs, 0.5f), y(kRows * kOutputs);
  std::vector<std::uint16_t> x(kRows * kInputs, 0x3F80);  // 1
  std::ptrdiff_t before = 0, after = 0;
  std::thread caller([&] {
    before = threadsNow();
    const kernels::PackedMatrix matrix({w.data(), kernels::ElementType::float32, kOutputs, kInputs},
                                       bf16);
    const kernels::TileProduct products[] = {{&matrix}};
    kernels::productTiles(products, x.data(), kRows, {}, kernels::copiedTo(matrix, f32, y.data()));
    after = threadsNow();
  });
  caller.join();
  EXPECT_LE(after, before);
  EXPECT_EQ(y.back(), 68.0f);
}

}  // namespace
