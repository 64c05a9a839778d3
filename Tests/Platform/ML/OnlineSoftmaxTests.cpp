// A row's softmax taken a block at a time against a double-precision softmax of the whole row,
// for blocks that are and are not whole vectors, whose largest score rises from block to block or
// does not, with weights in float32 and rounded to bfloat16; and scores that are not numbers.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "CaseName.h"
#include "Platform/ML/Kernels/OnlineSoftmax.h"

using namespace platform::ml;

namespace {

struct BlocksCase {
  const char* what;
  std::vector<int> blocks;  // lengths, in order
  float rise;               // added to each later block's scores
};

void PrintTo(const BlocksCase& c, std::ostream* os) {
  *os << c.what;
}

class OnlineSoftmax : public ::testing::TestWithParam<BlocksCase> {};

double bf16Value(std::uint16_t bits) {
  return std::bit_cast<float>(static_cast<std::uint32_t>(bits) << 16);
}

// Each weight, scaled by the factors of the blocks after it and over the row's sum, stays within
// a few float32 steps of its softmax, or within bfloat16's rounding where it is rounded to it.
TEST_P(OnlineSoftmax, FoldsBlocksIntoTheSoftmaxOfTheWholeRow) {
  const auto& c = GetParam();
  std::mt19937 generator(17);
  std::normal_distribution<float> normal(0, 3);
  std::vector<float> scores;
  std::vector<std::size_t> starts;
  for (std::size_t b = 0; b < c.blocks.size(); ++b) {
    starts.push_back(scores.size());
    for (int i = 0; i < c.blocks[b]; ++i) scores.push_back(normal(generator) + c.rise * b);
  }
  double top = -INFINITY, total = 0;
  for (float s : scores) top = std::max(top, static_cast<double>(s));
  for (float s : scores) total += std::exp(s - top);

  for (bool rounded : {false, true}) {
    SCOPED_TRACE(rounded ? "bfloat16" : "float32");
    kernels::SoftmaxRow row;
    std::vector<double> weights(scores.size());
    std::vector<float> floats(scores.size());
    std::vector<std::uint16_t> halves(scores.size());
    for (std::size_t b = 0; b < c.blocks.size(); ++b) {
      const std::size_t start = starts[b], n = c.blocks[b];
      const float rescale =
          rounded ? kernels::softmaxBlock(scores.data() + start, n, row, halves.data() + start)
                  : kernels::softmaxBlock(scores.data() + start, n, row, floats.data() + start);
      for (std::size_t i = 0; i < start; ++i) weights[i] *= rescale;
      for (std::size_t i = start; i < start + n; ++i)
        weights[i] = rounded ? bf16Value(halves[i]) : floats[i];
    }
    for (std::size_t i = 0; i < scores.size(); ++i) {
      const double expected = std::exp(scores[i] - top) / total;
      ASSERT_NEAR(weights[i] / row.sum, expected, expected * (rounded ? 1.0 / 256 : 2e-6) + 1e-12)
          << "score " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, OnlineSoftmax,
    ::testing::Values(BlocksCase{"one score", {1}, 0}, BlocksCase{"short blocks", {7, 15, 17}, 0},
                      BlocksCase{"whole vectors", {32, 64, 512}, 0},
                      BlocksCase{"a rising largest", {33, 100, 47, 512}, 4},
                      BlocksCase{"a largest far above the first block's", {40, 64, 300}, 60},
                      BlocksCase{"a falling largest", {512, 31, 200}, -5}),
    CaseNameOfWhat());

// A NaN score makes the row's sum NaN; scores of minus infinity weigh nothing.
TEST(OnlineSoftmaxValues, NaNReachesTheSumAndMinusInfinityWeighsNothing) {
  std::vector<float> scores(40, 1.0f);
  scores[3] = -std::numeric_limits<float>::infinity();
  std::vector<float> weights(scores.size());
  kernels::SoftmaxRow row;
  kernels::softmaxBlock(scores.data(), scores.size(), row, weights.data());
  EXPECT_EQ(weights[3], 0.0f);
  EXPECT_FLOAT_EQ(row.sum, 39.0f);
  scores[37] = std::numeric_limits<float>::quiet_NaN();
  kernels::softmaxBlock(scores.data(), scores.size(), row, weights.data());
  EXPECT_TRUE(std::isnan(row.sum));
}

}  // namespace
