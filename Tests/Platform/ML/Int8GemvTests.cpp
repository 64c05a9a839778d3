// The int8 tile products (each kernel the processor has) against a double-precision sum of the
// scaled elements, for shapes with partial blocks of outputs and groups of inputs, in both tile
// orders; and the outputs of inputs that are not numbers.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "CaseName.h"
#include "GemvKinds.h"
#include "Int8TileElement.h"
#include "Platform/ML/Kernels/Int8Gemv.h"
#include "Platform/ML/Kernels/Threads.h"
#include "ThreadCountGuard.h"

using namespace platform::ml;

namespace {

// Random tiles for `outputs` × `inputs`, padding included (which the products must not read as
// anything but zero), with scales that differ from lane to lane and tile to tile.
struct RandomTiles {
  int blocks, groups;
  bool groupsFirst;
  std::vector<kernels::Int8Tile> all;

  RandomTiles(int outputs, int inputs, bool groupsFirst, std::mt19937& generator)
      : blocks((outputs + kernels::kInt8Lanes - 1) / kernels::kInt8Lanes),
        groups((inputs + kernels::kInt8Group - 1) / kernels::kInt8Group),
        groupsFirst(groupsFirst),
        all(static_cast<std::size_t>(blocks) * groups) {
    std::uniform_int_distribution<int> elements(-127, 127);
    int k = 0;
    for (auto& tile : all) {
      for (auto& value : tile.values) value = static_cast<std::int8_t>(elements(generator));
      for (auto& scale : tile.scales)
        scale = static_cast<std::uint16_t>(
            std::bit_cast<std::uint32_t>(1e-3f * static_cast<float>(k++ % 7 + 1)) >> 16);
    }
  }

  kernels::Int8Tiles tiles() const {
    return {all.data(), groupsFirst ? 1 : groups, groupsFirst ? blocks : 1};
  }

  double element(int o, int i) const { return int8TileElement(tiles(), o, i); }
};

struct ShapeCase {
  const char* what;
  int outputs, inputs;
  bool groupsFirst;
  float beta;
};

void PrintTo(const ShapeCase& c, std::ostream* os) {
  *os << c.what;
}

class Int8Gemv : public ::testing::TestWithParam<ShapeCase> {
 protected:
  ThreadCountGuard threads_;
};

// x is rounded to 2^-15 of its largest magnitude: each output may be off by half that step times
// the sum of its row's magnitudes, besides float32 rounding. On 1 and 8 threads alike.
TEST_P(Int8Gemv, MatchesADoublePrecisionSumWithinTheRoundingOfX) {
  const auto& c = GetParam();
  std::mt19937 generator(23);
  const RandomTiles a(c.outputs, c.inputs, c.groupsFirst, generator);
  std::uniform_real_distribution<float> uniform(-1, 1);
  std::vector<float> x(static_cast<std::size_t>(c.inputs)),
      y0(static_cast<std::size_t>(c.outputs) + 5);
  for (auto& value : x) value = uniform(generator);
  for (auto& value : y0) value = uniform(generator);
  double largest = 0;
  for (float value : x) largest = std::max(largest, std::abs(static_cast<double>(value)));
  for (const auto& kind : kGemvKinds) {
    if (!kernels::isAvailable(kind.kernel)) continue;
    SCOPED_TRACE(kind.name);
    std::vector<float> results[2];
    for (int threads : {1, 8}) {
      kernels::setThreadCount(threads);
      auto y = y0;
      kernels::gemvInt8(kind.kernel, a.tiles(), c.outputs, c.inputs, x.data(), c.beta, y.data());
      results[threads == 8] = y;
    }
    for (int o = 0; o < c.outputs; ++o) {
      double expected = c.beta * static_cast<double>(y0[o]), magnitudes = 0;
      for (int i = 0; i < c.inputs; ++i) {
        expected += a.element(o, i) * x[i];
        magnitudes += std::abs(a.element(o, i));
      }
      const double bound = magnitudes * largest * (0x1p-16 + 1e-6) + 1e-6 * std::abs(expected);
      EXPECT_NEAR(results[0][o], expected, bound) << "output " << o;
      EXPECT_EQ(results[0][o], results[1][o]) << "output " << o << " depends on the thread count";
    }
    // Outputs past the last are left alone.
    for (std::size_t o = static_cast<std::size_t>(c.outputs); o < y0.size(); ++o)
      EXPECT_EQ(results[0][o], y0[o]) << "past the last output";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Int8Gemv,
    ::testing::Values(ShapeCase{"model width", 512, 512, false, 1},
                      ShapeCase{"vocabulary rows and a partial block", 5003, 64, false, 0},
                      ShapeCase{"fewer outputs than a block", 7, 48, false, 0},
                      ShapeCase{"partial group of inputs", 40, 100, false, 1},
                      ShapeCase{"one output, one input", 1, 1, false, 0},
                      ShapeCase{"groups first: a head's cross-attention values", 64, 1500, true, 0},
                      // One group, so that one task takes all 132 blocks.
                      ShapeCase{"groups first, more blocks than are summed at once", 2100, 16, true,
                                1},
                      ShapeCase{"groups first, partial block and group", 90, 70, true, 1}),
    CaseNameOfWhat());

// A NaN or an infinity in x makes every output NaN, as a float product would, rather than a
// rounded number; x of zeros gives zeros.
TEST(Int8GemvInputs, NotANumberSpreadsAndZerosGiveZeros) {
  constexpr int outputs = 20, inputs = 70;
  std::mt19937 generator(29);
  const RandomTiles a(outputs, inputs, false, generator);
  const struct {
    const char* what;
    float special;
    bool nan;
  } cases[] = {{"NaN", std::numeric_limits<float>::quiet_NaN(), true},
               {"infinity", -std::numeric_limits<float>::infinity(), true},
               {"zeros", 0.0f, false}};
  for (const auto& kind : kGemvKinds) {
    if (!kernels::isAvailable(kind.kernel)) continue;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(kind.name) + ", " + c.what);
      std::vector<float> x(inputs, c.nan ? 0.5f : 0.0f), y(outputs, 3.0f);
      x[inputs - 1] = c.special;
      kernels::gemvInt8(kind.kernel, a.tiles(), outputs, inputs, x.data(), 0, y.data());
      for (int o = 0; o < outputs; ++o) {
        if (c.nan)
          EXPECT_TRUE(std::isnan(y[o])) << "output " << o << " is " << y[o];
        else
          EXPECT_EQ(y[o], 0.0f) << "output " << o;
      }
    }
  }
}

}  // namespace
