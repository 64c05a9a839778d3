// The binary16 matrix-vector kernels (each the processor has) against a double-precision sum, for
// shapes that exercise their row groups, column tails and strides.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "CaseName.h"
#include "Platform/ML/Half.h"
#include "Platform/ML/Kernels/HalfGemv.h"
#include "Platform/ML/Kernels/Threads.h"

using namespace platform::ml;

namespace {

// lda is the distance between rows of a, in elements. Where it exceeds n, the elements past column
// n are filled with values but never enter the expected sum, so the kernel must skip them.
struct ShapeCase {
  const char* what;
  int m, n;
  long lda;
  float beta;
};

void PrintTo(const ShapeCase& c, std::ostream* os) {
  *os << c.what;
}

class HalfGemv : public ::testing::TestWithParam<ShapeCase> {
 protected:
  ~HalfGemv() override { kernels::setThreadCount(savedThreads_); }
  // Read when the fixture is built, before the body changes the count, and put back by the
  // destructor so later tests keep their own setting.
  int savedThreads_ = kernels::threadCount();
};

TEST_P(HalfGemv, MatchesADoublePrecisionSum) {
  const auto& c = GetParam();
  std::mt19937 generator(11);
  std::uniform_real_distribution<float> uniform(-1, 1);
  std::vector<std::uint16_t> a(static_cast<std::size_t>(c.m) * c.lda);
  for (auto& element : a) element = floatToHalfBits(uniform(generator));
  std::vector<float> x(static_cast<std::size_t>(c.n)), y0(static_cast<std::size_t>(c.m));
  for (auto& value : x) value = uniform(generator);
  for (auto& value : y0) value = uniform(generator);

  const struct {
    const char* name;
    kernels::HalfKernel kernel;
  } kinds[] = {{"AVX-512", kernels::HalfKernel::avx512},
               {"AVX2", kernels::HalfKernel::avx2},
               {"portable", kernels::HalfKernel::portable}};
  for (const auto& kind : kinds) {
    // A kernel this processor cannot run is skipped, so each machine checks only the kinds it has.
    if (!kernels::isAvailable(kind.kernel)) continue;
    SCOPED_TRACE(kind.name);
    std::vector<float> results[2];
    for (int threads : {1, 8}) {
      kernels::setThreadCount(threads);
      auto y = y0;
      kernels::gemvHalf(kind.kernel, c.m, c.n, a.data(), c.lda, x.data(), c.beta, y.data());
      // Index 0 holds the one-thread result and index 1 the eight-thread result.
      results[threads == 8] = y;
    }
    for (int i = 0; i < c.m; ++i) {
      // scale starts from the magnitude of the beta term and adds the magnitude of every product,
      // so the bound follows the sum of magnitudes, not the possibly cancelled sum.
      double expected = c.beta * static_cast<double>(y0[i]), scale = std::abs(expected);
      for (int j = 0; j < c.n; ++j) {
        const double term = static_cast<double>(halfBitsToFloat(a[i * c.lda + j])) * x[j];
        expected += term;
        scale += std::abs(term);
      }
      // float32 sums of n terms: a few ulp of the sum of magnitudes.
      EXPECT_NEAR(results[0][i], expected, 4e-7 * scale * std::sqrt(static_cast<double>(c.n) + 1))
          << "row " << i;
      // Exact equality requires that splitting rows over threads never changes the order in which
      // any one row is summed.
      EXPECT_EQ(results[0][i], results[1][i]) << "row " << i << " depends on the thread count";
    }
  }
}

// 7 rows leave a group short of four, 37 columns leave a tail past whole vectors, and a stride of
// 56 for 40 columns leaves 16 unread elements per row.
INSTANTIATE_TEST_SUITE_P(Table, HalfGemv,
                         ::testing::Values(ShapeCase{"model width", 512, 512, 512, 1},
                                           ShapeCase{"vocabulary rows", 5003, 64, 64, 0},
                                           ShapeCase{"rows not in fours", 7, 48, 48, 0},
                                           ShapeCase{"column tail", 9, 37, 37, 1},
                                           ShapeCase{"fewer columns than a vector", 5, 3, 3, 0},
                                           ShapeCase{"strided rows", 33, 40, 56, 1}),
                         CaseNameOfWhat());

}  // namespace
