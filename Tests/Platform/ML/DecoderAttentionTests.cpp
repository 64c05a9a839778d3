// The decoding step's attention, a head at a time, against a double-precision softmax: over the
// encoder output (keys and values in float32 or binary16, or values in int8), for lengths from one
// position to a window's and head sizes on and off the vector width; and over the binary16
// key-value cache, for the column sets its masks can pick.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "CaseName.h"
#include "Platform/ML/Half.h"
#include "Platform/ML/Kernels/Int8Matrix.h"
#include "Platform/ML/Kernels/Threads.h"
#include "Platform/ML/Kernels/VectorMath.h"
#include "Platform/ML/Ops/CachedSelfAttention.h"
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

enum class Storage { float32, binary16, int8Values };

// The attention over random keys and values in `storage` against a double-precision softmax of
// the same values (before int8's rounding, whose error the values' weighted mean keeps within
// half a step of the largest magnitude, 1/254).
void checkAgainstDoublePrecision(const AttentionCase& c, Storage storage) {
  std::mt19937 generator(5);
  std::uniform_real_distribution<float> uniform(-1, 1);
  std::vector<float> keysValues(static_cast<std::size_t>(c.length) * 2 * c.width), q(c.width);
  for (float& value : keysValues) value = uniform(generator);
  for (float& value : q) value = c.spread * uniform(generator);
  std::vector<std::uint16_t> halves(keysValues.size());
  if (storage != Storage::float32) {
    kernels::floatToHalf(keysValues.data(), halves.data(), halves.size());
    kernels::halfToFloat(halves.data(), keysValues.data(), halves.size());
  }

  const ops::CrossAttention attention{c.width, c.heads};
  std::vector<kernels::Int8Matrix> roundedValues;
  if (storage == Storage::int8Values)
    for (int h = 0; h < c.heads; ++h)
      roundedValues.emplace_back(attention.values(h, halves.data(), c.length),
                                 kernels::Int8Product::transposed);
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
      if (storage == Storage::float32)
        attention.applyHead(query, attention.keys(h, keysValues.data(), c.length),
                            attention.values(h, keysValues.data(), c.length), weights, attended);
      else
        attention.applyHead(query, attention.keys(h, halves.data(), c.length),
                            storage == Storage::int8Values
                                ? roundedValues[h].view()
                                : attention.values(h, halves.data(), c.length),
                            weights, attended);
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
      ASSERT_NEAR(out[0][h * headSize + j], expected,
                  storage == Storage::int8Values ? 1.0 / 254 : 1e-5)
          << "head " << h << " channel " << j;
    }
  }
}

TEST_P(CrossAttention, MatchesADoublePrecisionSoftmax) {
  checkAgainstDoublePrecision(GetParam(), Storage::float32);
}

// Widened as they are read, on every processor: AVX-512 for head sizes of whole vectors, the
// portable loops for the others.
TEST_P(CrossAttention, Binary16KeysAndValuesMatchADoublePrecisionSoftmaxOfTheirValues) {
  checkAgainstDoublePrecision(GetParam(), Storage::binary16);
}

// The reduced path's values: positions in groups of 16 (the last one partial), head sizes in
// blocks of 16 outputs (the last one partial).
TEST_P(CrossAttention, Int8ValuesStayWithinTheirRoundingOfADoublePrecisionSoftmax) {
  checkAgainstDoublePrecision(GetParam(), Storage::int8Values);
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

struct CacheCase {
  const char* what;
  int width, heads, length;
  std::vector<int> attended;  // cache columns, increasing
  int update;                 // the column this step writes, or -1
};

void PrintTo(const CacheCase& c, std::ostream* os) {
  *os << c.what;
}

class CachedSelfAttention : public ::testing::TestWithParam<CacheCase> {
 protected:
  ThreadCountGuard threads_;
};

std::vector<int> columnsUpTo(int end) {
  std::vector<int> columns(end);
  for (int j = 0; j < end; ++j) columns[j] = j;
  return columns;
}

}  // namespace

// Every column the masks leave out, and the update column, hold NaN in the cache: none may be read.
TEST_P(CachedSelfAttention, MatchesADoublePrecisionSoftmaxOverTheAttendedColumns) {
  const CacheCase& c = GetParam();
  const int headSize = c.width / c.heads;
  std::mt19937 generator(9);
  std::uniform_real_distribution<float> uniform(-1, 1);
  std::vector<std::uint16_t> cache[2];  // keys, values: [width, length]
  for (auto& rows : cache) {
    rows.assign(static_cast<std::size_t>(c.width) * c.length, 0x7E00);
    for (int channel = 0; channel < c.width; ++channel)
      for (int column : c.attended)
        if (column != c.update)
          rows[static_cast<long>(channel) * c.length + column] = Half(uniform(generator)).bits();
  }
  std::vector<float> q(c.width), k(c.width), v(c.width);
  for (auto* vector : {&q, &k, &v})
    for (float& value : *vector) value = uniform(generator);
  std::vector<std::uint16_t> padding(c.length, 0xFC00);
  std::vector<std::int32_t> updates(c.length, 0);
  for (int column : c.attended) padding[column] = Half(uniform(generator) - 1).bits();
  if (c.update >= 0) updates[c.update] = 1;
  ops::CacheColumns columns;
  columns.read(padding.data(), updates.data(), c.length);

  const ops::CachedSelfAttention attention{c.width, c.heads};
  std::vector<float> out[2];
  for (int threads : {1, 8}) {
    kernels::setThreadCount(threads);
    ops::CachedSelfAttention::Scratch scratch;
    attention.prepare(columns, scratch);
    auto& o = out[threads == 8];
    o.assign(c.width, NAN);
    for (int h = 0; h < c.heads; ++h) {
      const int first = h * headSize;
      attention.applyHead(h, q.data() + first, k.data() + first, v.data() + first, cache[0].data(),
                          cache[1].data(), c.length, columns, scratch, o.data() + first);
    }
  }
  EXPECT_EQ(out[0], out[1]) << "the output depends on the thread count";

  const auto element = [&](int which, int channel, int column) {
    if (column == c.update) return static_cast<double>((which == 0 ? k : v)[channel]);
    return static_cast<double>(
        halfBitsToFloat(cache[which][static_cast<long>(channel) * c.length + column]));
  };
  for (int h = 0; h < c.heads; ++h) {
    std::vector<double> weights;
    double largest = -INFINITY, total = 0;
    for (int column : c.attended) {
      double score = 0;
      for (int j = 0; j < headSize; ++j)
        score += element(0, h * headSize + j, column) * q[h * headSize + j];
      weights.push_back(score / std::sqrt(static_cast<double>(headSize)) +
                        halfBitsToFloat(padding[column]));
      largest = std::max(largest, weights.back());
    }
    for (double& w : weights) total += w = std::exp(w - largest);
    for (int j = 0; j < headSize; ++j) {
      double expected = 0;
      for (std::size_t t = 0; t < c.attended.size(); ++t)
        expected += weights[t] / total * element(1, h * headSize + j, c.attended[t]);
      ASSERT_NEAR(out[0][h * headSize + j], expected, 1e-5) << "head " << h << " channel " << j;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CachedSelfAttention,
    ::testing::Values(
        CacheCase{"the first step", 128, 2, 16, {0}, 0},
        CacheCase{"leading columns, the update last", 128, 2, 16, columnsUpTo(10), 9},
        CacheCase{"the update among the others", 128, 2, 16, columnsUpTo(10), 4},
        CacheCase{"gaps in the attended columns", 128, 2, 16, {0, 1, 2, 5, 6, 9, 12}, 6},
        CacheCase{"no update column", 128, 2, 16, columnsUpTo(5), -1},
        CacheCase{"an update column that is not attended", 128, 2, 16, columnsUpTo(5), 7},
        CacheCase{"columns one past a vector", 128, 2, 80, columnsUpTo(65), 64},
        CacheCase{"head size off the vector width", 120, 2, 40, columnsUpTo(33), 32},
        CacheCase{"no column attended", 128, 2, 16, {}, -1}),
    CaseNameOfWhat());
