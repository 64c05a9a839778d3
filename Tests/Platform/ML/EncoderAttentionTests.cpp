// The encoder's attention in bfloat16 against a double-precision softmax of the same rounded
// queries, keys and values, for lengths that are and are not whole blocks of queries and head
// sizes on and off the vector width; the same on any thread count.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <vector>

#include "CaseName.h"
#include "Platform/ML/Kernels/Bf16Matmul.h"
#include "Platform/ML/Kernels/Threads.h"
#include "Platform/ML/Ops/SelfAttention.h"
#include "ThreadCountGuard.h"

using namespace platform::ml;

namespace {

struct EncoderAttentionCase {
  const char* what;
  int width, heads, length;
};

void PrintTo(const EncoderAttentionCase& c, std::ostream* os) {
  *os << c.what;
}

class EncoderAttention : public ::testing::TestWithParam<EncoderAttentionCase> {
 protected:
  ThreadCountGuard threads_;
};

double bf16Value(std::uint16_t bits) {
  return std::bit_cast<float>(static_cast<std::uint32_t>(bits) << 16);
}

}  // namespace

// The weights are rounded to bfloat16 before they weigh the values: each output stays within
// 2^-8 of the largest value of its head.
TEST_P(EncoderAttention, MatchesADoublePrecisionSoftmaxOfTheRoundedElements) {
  if (!kernels::bf16ProductsAvailable()) GTEST_SKIP() << "this processor has no bf16 products";
  const auto& c = GetParam();
  const int headSize = c.width / c.heads;
  std::mt19937 generator(13);
  std::normal_distribution<float> normal;
  std::vector<float> values(static_cast<std::size_t>(3) * c.length * c.width);
  for (float& value : values) value = normal(generator);
  std::vector<std::uint16_t> heads(values.size());
  kernels::floatToBf16(values.data(), heads.data(), heads.size());
  // Element j of position t of block b (every head's queries, then keys, then values).
  const auto at = [&](int b, int t, int j) {
    return bf16Value(heads[(static_cast<std::size_t>(b) * c.length + t) * headSize + j]);
  };

  const ops::SelfAttention attention{c.width, c.heads};
  std::vector<float> out[2];
  for (int threads : {1, 8}) {
    kernels::setThreadCount(threads);
    out[threads == 8].assign(static_cast<std::size_t>(c.length) * c.width, NAN);
    attention.applyBf16(heads.data(), c.length, out[threads == 8].data());
  }
  EXPECT_EQ(out[0], out[1]) << "the output depends on the thread count";

  for (int h = 0; h < c.heads; ++h) {
    double largest = 0;
    for (int t = 0; t < c.length; ++t)
      for (int j = 0; j < headSize; ++j)
        largest = std::max(largest, std::abs(at(2 * c.heads + h, t, j)));
    for (int query = 0; query < c.length; query += 7) {
      std::vector<double> weights(c.length);
      double top = -INFINITY, total = 0;
      for (int t = 0; t < c.length; ++t) {
        double score = 0;
        for (int j = 0; j < headSize; ++j) score += at(h, query, j) * at(c.heads + h, t, j);
        weights[t] = score / std::sqrt(static_cast<double>(headSize));
        top = std::max(top, weights[t]);
      }
      for (double& w : weights) total += w = std::exp(w - top);
      for (int j = 0; j < headSize; ++j) {
        double expected = 0;
        for (int t = 0; t < c.length; ++t)
          expected += weights[t] / total * at(2 * c.heads + h, t, j);
        ASSERT_NEAR(out[0][static_cast<std::size_t>(query) * c.width + h * headSize + j], expected,
                    largest / 256)
            << "head " << h << " query " << query << " channel " << j;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, EncoderAttention,
    ::testing::Values(EncoderAttentionCase{"whole blocks of queries", 128, 2, 256},
                      EncoderAttentionCase{"a window's length", 64, 1, 1500},
                      EncoderAttentionCase{"head size 24 and a partial block", 72, 3, 130},
                      EncoderAttentionCase{"head size 8", 16, 2, 200}),
    CaseNameOfWhat());
