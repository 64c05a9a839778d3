// The decoding step's attention over the encoder output, a head at a time, against a
// double-precision softmax, for lengths from one position to a window's and head sizes on and off
// the vector width.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "CaseName.h"
#include "Platform/ML/Kernels/Threads.h"
#include "Platform/ML/Kernels/VectorMath.h"
#include "Platform/ML/Ops/CrossAttention.h"
#include "ThreadCountGuard.h"

using namespace platform::ml;

namespace {

struct AttentionCase {
  const char* what;
  int width, heads, length;
  float spread;  // of the query: large values make one position dominate
};

void PrintTo(const AttentionCase& c, std::ostream* os) {
  *os << c.what;
}

class CrossAttention : public ::testing::TestWithParam<AttentionCase> {
 protected:
  ThreadCountGuard threads_;
};

// The attention over random keys and values, kept in binary16 or float32, against a
// double-precision softmax of the same values.
void checkAgainstDoublePrecision(const AttentionCase& c, bool binary16) {
  std::mt19937 generator(5);
  std::uniform_real_distribution<float> uniform(-1, 1);
  std::vector<float> keysValues(static_cast<std::size_t>(c.length) * 2 * c.width), q(c.width);
  for (float& value : keysValues) value = uniform(generator);
  for (float& value : q) value = c.spread * uniform(generator);
  std::vector<std::uint16_t> halves(keysValues.size());
  if (binary16) {
    kernels::floatToHalf(keysValues.data(), halves.data(), halves.size());
    kernels::halfToFloat(halves.data(), keysValues.data(), halves.size());
  }

  const ops::CrossAttention attention{c.width, c.heads};
  std::vector<float> out[2], probabilities[2];
  const int headSize = c.width / c.heads;
  for (int threads : {1, 8}) {
    kernels::setThreadCount(threads);
    auto& o = out[threads == 8];
    auto& p = probabilities[threads == 8];
    o.assign(c.width, NAN);
    p.assign(static_cast<std::size_t>(c.heads) * c.length, NAN);
    for (int h = 0; h < c.heads; ++h) {
      const float* query = q.data() + h * headSize;
      float* weights = p.data() + static_cast<long>(h) * c.length;
      float* attended = o.data() + h * headSize;
      if (binary16)
        attention.applyHead(h, query, halves.data(), c.length, weights, attended);
      else
        attention.applyHead(h, query, keysValues.data(), c.length, weights, attended);
    }
  }
  EXPECT_EQ(out[0], out[1]) << "the output depends on the thread count";
  EXPECT_EQ(probabilities[0], probabilities[1]) << "the weights depend on the thread count";

  // Every head's keys, then every head's values, each head's a run of [length, headSize].
  const auto key = [&](int h, int t, int j) {
    return static_cast<double>(keysValues[(static_cast<long>(h) * c.length + t) * headSize + j]);
  };
  const auto value = [&](int h, int t, int j) { return key(c.heads + h, t, j); };
  for (int h = 0; h < c.heads; ++h) {
    std::vector<double> weights(c.length);
    double largest = -INFINITY, total = 0;
    for (int t = 0; t < c.length; ++t) {
      double score = 0;
      for (int j = 0; j < headSize; ++j) score += key(h, t, j) * q[h * headSize + j];
      weights[t] = score / std::sqrt(static_cast<double>(headSize));
      largest = std::max(largest, weights[t]);
    }
    for (double& w : weights) total += w = std::exp(w - largest);
    for (int t = 0; t < c.length; ++t)
      ASSERT_NEAR(probabilities[0][h * c.length + t], weights[t] / total, 1e-5)
          << "head " << h << " position " << t;
    for (int j = 0; j < headSize; ++j) {
      double expected = 0;
      for (int t = 0; t < c.length; ++t) expected += weights[t] / total * value(h, t, j);
      ASSERT_NEAR(out[0][h * headSize + j], expected, 1e-5) << "head " << h << " channel " << j;
    }
  }
}

TEST_P(CrossAttention, MatchesADoublePrecisionSoftmax) {
  checkAgainstDoublePrecision(GetParam(), /*binary16=*/false);
}

// Widened as they are read, on every processor: AVX-512 for head sizes of whole vectors, the
// portable loops for the others.
TEST_P(CrossAttention, Binary16KeysAndValuesMatchADoublePrecisionSoftmaxOfTheirValues) {
  checkAgainstDoublePrecision(GetParam(), /*binary16=*/true);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CrossAttention,
    ::testing::Values(AttentionCase{"one position", 128, 2, 1, 1},
                      AttentionCase{"positions not in fours", 128, 2, 63, 1},
                      AttentionCase{"positions one past a vector", 128, 2, 65, 1},
                      AttentionCase{"a window's positions", 256, 4, 1500, 1},
                      AttentionCase{"one position dominates", 64, 1, 300, 40},
                      AttentionCase{"head size off the vector width", 60, 3, 130, 1},
                      AttentionCase{"head size over a widened piece", 600, 1, 70, 1}),
    CaseNameOfWhat());

}  // namespace
