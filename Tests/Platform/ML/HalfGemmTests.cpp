// Products of many rows with binary16 weights, widened a block at a time, against a
// double-precision product: shapes that stay whole, that cross the blocks of rows and of depth,
// and that split into tiles over threads.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "CaseName.h"
#include "Platform/ML/Half.h"
#include "Platform/ML/Kernels/HalfGemm.h"
#include "Platform/ML/Kernels/Threads.h"
#include "ThreadCountGuard.h"

using namespace platform::ml;

namespace {

// Describes one gemmHalfWeights call. x is m rows of depth k. The binary16 weights w hold one row
// of k per output, read as w[j * k + i]. beta scales what y held before the call, and bias, when
// set, adds bias[j] to every row's output j.
struct ProductCase {
  const char* what;
  int m, n, k;
  float beta;
  bool bias;
};

void PrintTo(const ProductCase& c, std::ostream* os) {
  *os << c.what;
}

class HalfGemm : public ::testing::TestWithParam<ProductCase> {
 protected:
  // Held for each test because the body changes the kernels' thread count with setThreadCount.
  ThreadCountGuard threads_;
};

TEST_P(HalfGemm, MatchesADoublePrecisionProduct) {
  const auto& c = GetParam();
  // A fixed seed draws the same x, w, bias and y for every run and every case.
  std::mt19937 generator(13);
  std::uniform_real_distribution<float> uniform(-1, 1);
  std::vector<float> x(static_cast<std::size_t>(c.m) * c.k);
  std::vector<std::uint16_t> w(static_cast<std::size_t>(c.n) * c.k);
  for (auto& value : x) value = uniform(generator);
  // The weights are rounded to binary16 once, here. The expected sum reads them back through
  // halfBitsToFloat, so their rounding is never counted as the kernel's error.
  for (auto& element : w) element = floatToHalfBits(uniform(generator));
  std::vector<float> bias(static_cast<std::size_t>(c.n));
  for (auto& value : bias) value = uniform(generator);
  // With beta 0 whatever y holds must not show, not even NaN.
  std::vector<float> y0(static_cast<std::size_t>(c.m) * c.n,
                        std::numeric_limits<float>::quiet_NaN());
  // With a nonzero beta, the NaN fill is replaced by values so that the scaled old y is really
  // added and checked.
  if (c.beta != 0)
    for (auto& value : y0) value = uniform(generator);

  for (int threads : {1, 8}) {
    kernels::setThreadCount(threads);
    // Each thread count starts from a fresh copy of y0, so the second run never sees the first
    // run's output.
    auto y = y0;
    kernels::gemmHalfWeights(c.m, c.n, c.k, x.data(), w.data(), c.beta, y.data(),
                             c.bias ? bias.data() : nullptr);
    for (int r = 0; r < c.m; ++r) {
      for (int j = 0; j < c.n; ++j) {
        // With beta 0 the old y is left out rather than multiplied by zero, since 0 * NaN would
        // itself be NaN.
        double expected = (c.beta == 0 ? 0 : c.beta * static_cast<double>(y0[r * c.n + j])) +
                          (c.bias ? bias[j] : 0);
        for (int i = 0; i < c.k; ++i)
          expected += static_cast<double>(x[r * c.k + i]) * halfBitsToFloat(w[j * c.k + i]);
        // The bound grows with depth. For k = 1100 it is 1e-5 * 1102, about 0.011, and for k = 3
        // it is 5e-5.
        ASSERT_NEAR(y[r * c.n + j], expected, 1e-5 * (c.k + 2))
            << threads << " threads, [" << r << ", " << j << "]";
      }
    }
  }
}

// Depths and output counts of 1100 cross several blocks. 333 rows by 257 outputs give tiles that
// do not divide evenly.
INSTANTIATE_TEST_SUITE_P(
    Table, HalfGemm,
    ::testing::Values(ProductCase{"small stays whole", 5, 7, 3, 1, false},
                      ProductCase{"window of positions", 1500, 64, 96, 0, false},
                      ProductCase{"several blocks of rows and depth", 40, 1100, 1100, 0, false},
                      ProductCase{"added to y across blocks", 40, 1100, 1100, 1, false},
                      ProductCase{"bias once across blocks", 40, 1100, 1100, 0, true},
                      ProductCase{"bias added to y", 333, 257, 101, 1, true},
                      ProductCase{"uneven tiles", 333, 257, 101, 1, false}),
    CaseNameOfWhat());

}  // namespace
