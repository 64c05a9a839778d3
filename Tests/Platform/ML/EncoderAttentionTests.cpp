// The encoder's attention in bfloat16 and float32 against a double-precision softmax of the same
// queries, keys and values, for lengths that are and are not whole blocks of queries or of keys
// and head sizes on and off the vector width; the same on any thread count.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <vector>

#include "CaseName.h"
#include "Platform/ML/Kernels/DnnlMatmul.h"
#include "Platform/ML/Kernels/Threads.h"
#include "Platform/ML/Kernels/VectorMath.h"
#include "Platform/ML/Ops/SelfAttention.h"
#include "ThreadCountGuard.h"

using namespace platform::ml;

namespace {

struct EncoderAttentionCase {
  const char* what;
  int width, heads, length;
  kernels::DnnlType type;
  // Keys grow along the sequence up to 1 + rise times their size: later blocks' scores rise far
  // above the first block's.
  float rise = 0;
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

// In bfloat16 the weights are rounded before they weigh the values, and the results after: each
// output stays within 2^-8 of the largest value of its head. In float32 only the sums' own
// rounding stays.
TEST_P(EncoderAttention, MatchesADoublePrecisionSoftmaxOfTheRoundedElements) {
  const auto& c = GetParam();
  const bool bf16 = c.type == kernels::DnnlType::bf16;
  if (bf16 && !kernels::bf16ProductsAvailable())
    GTEST_SKIP() << "this processor has no bf16 products";
  const int headSize = c.width / c.heads;
  std::mt19937 generator(13);
  std::normal_distribution<float> normal;
  std::vector<float> values(static_cast<std::size_t>(3) * c.length * c.width);
  for (float& value : values) value = normal(generator);
  for (int h = 0; h < c.heads; ++h)
    for (int t = 0; t < c.length; ++t)
      for (int j = 0; j < headSize; ++j)
        values[(static_cast<std::size_t>(c.heads + h) * c.length + t) * headSize + j] *=
            1 + c.rise * static_cast<float>(t) / static_cast<float>(c.length);
  std::vector<std::uint16_t> heads(values.size());
  kernels::floatToBf16(values.data(), heads.data(), heads.size());
  // Element j of position t of block b (every head's queries, then keys, then values).
  const auto at = [&](int b, int t, int j) {
    return bf16Value(heads[(static_cast<std::size_t>(b) * c.length + t) * headSize + j]);
  };

  std::vector<float> inputs(heads.size());
  for (std::size_t i = 0; i < heads.size(); ++i)
    inputs[i] = static_cast<float>(bf16Value(heads[i]));

  const ops::SelfAttention attention{c.width, c.heads, c.type};
  std::vector<float> out[2];
  for (int threads : {1, 8}) {
    kernels::setThreadCount(threads);
    auto& results = out[threads == 8];
    results.assign(static_cast<std::size_t>(c.length) * c.width, NAN);
    if (bf16) {
      std::vector<std::uint16_t> rounded(results.size(), 0x7FC0);
      attention.apply(heads.data(), c.length, rounded.data());
      for (std::size_t i = 0; i < results.size(); ++i)
        results[i] = static_cast<float>(bf16Value(rounded[i]));
    } else {
      attention.apply(inputs.data(), c.length, results.data());
    }
  }
  EXPECT_EQ(out[0], out[1]) << "the output depends on the thread count";
  // Scores' own rounding grows with their size.
  const double tolerance = bf16 ? 1.0 / 256 : 1e-6 * (1 + c.rise);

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
                    largest * tolerance)
            << "head " << h << " query " << query << " channel " << j;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, EncoderAttention,
    ::testing::Values(
        EncoderAttentionCase{"whole blocks of queries", 128, 2, 256, kernels::DnnlType::bf16},
        EncoderAttentionCase{"a window's length", 64, 1, 1500, kernels::DnnlType::bf16},
        EncoderAttentionCase{"head size 24 and a partial block", 72, 3, 130,
                             kernels::DnnlType::bf16},
        EncoderAttentionCase{"head size 8", 16, 2, 200, kernels::DnnlType::bf16},
        EncoderAttentionCase{"whole blocks of keys", 128, 2, 1024, kernels::DnnlType::bf16},
        EncoderAttentionCase{"no whole block of anything", 128, 2, 77, kernels::DnnlType::bf16},
        EncoderAttentionCase{"a single position", 128, 2, 1, kernels::DnnlType::bf16},
        EncoderAttentionCase{"scores that rise far along the keys", 64, 1, 700,
                             kernels::DnnlType::bf16, 60},
        EncoderAttentionCase{"float32 scores that rise far along the keys", 64, 1, 700,
                             kernels::DnnlType::f32, 60},
        EncoderAttentionCase{"float32 over a window's length", 64, 1, 1500, kernels::DnnlType::f32},
        EncoderAttentionCase{"float32 with no whole block of anything", 128, 2, 77,
                             kernels::DnnlType::f32},
        EncoderAttentionCase{"float32 heads of 24 and partial blocks", 72, 3, 530,
                             kernels::DnnlType::f32}),
    CaseNameOfWhat());
