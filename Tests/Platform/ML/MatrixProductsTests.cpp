// Products of one channel-major input with several weight matrices in one pass, against a
// double-precision product: shapes that stay one tile, that make many tiles, whose depth narrows
// the tiles, with float32 or binary16 weights, the results row-major or in blocks of columns that
// tiles may cut across. Neither result type may depend on the thread count, and binary16 results
// are the float results narrowed.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "CaseName.h"
#include "Platform/ML/Half.h"
#include "Platform/ML/Kernels/MatrixProducts.h"
#include "Platform/ML/Kernels/Threads.h"
#include "ThreadCountGuard.h"

using namespace platform::ml;

namespace {

struct ProductsCase {
  const char* what;
  int m, n, k, matrices;
  kernels::ElementType type;
  bool bias;
  int columnBlock = 0;  // n when 0: row-major
};

void PrintTo(const ProductsCase& c, std::ostream* os) {
  *os << c.what;
}

class MatrixProducts : public ::testing::TestWithParam<ProductsCase> {
 protected:
  ThreadCountGuard threads_;
};

TEST_P(MatrixProducts, MatchDoublePrecisionProductsOnAnyThreadCount) {
  const auto& c = GetParam();
  std::mt19937 generator(29);
  std::uniform_real_distribution<float> uniform(-1, 1);
  std::vector<float> xT(static_cast<std::size_t>(c.k) * c.m);
  for (auto& value : xT) value = uniform(generator);
  const std::size_t matrixSize = static_cast<std::size_t>(c.n) * c.k;
  // The weights as the product reads them, and in either storage.
  std::vector<float> w(matrixSize * c.matrices);
  std::vector<std::uint16_t> halves(w.size());
  for (std::size_t i = 0; i < w.size(); ++i) {
    halves[i] = floatToHalfBits(uniform(generator));
    w[i] = halfBitsToFloat(halves[i]);
  }
  std::vector<float> biases(static_cast<std::size_t>(c.n) * c.matrices);
  for (auto& value : biases) value = uniform(generator);
  std::vector<kernels::BiasedMatrix> weights;
  for (int i = 0; i < c.matrices; ++i) {
    const void* data = c.type == kernels::ElementType::float16
                           ? static_cast<const void*>(halves.data() + i * matrixSize)
                           : static_cast<const void*>(w.data() + i * matrixSize);
    weights.push_back({{data, c.type, c.n, c.k}, c.bias ? biases.data() + i * c.n : nullptr});
  }

  const int block = c.columnBlock ? c.columnBlock : c.n;
  const std::size_t resultSize = static_cast<std::size_t>(c.m) * c.n * c.matrices;
  std::vector<float> single;
  std::vector<std::uint16_t> singleHalves;
  for (int threads : {1, 8}) {
    kernels::setThreadCount(threads);
    // Whatever y holds before must not show, not even NaN.
    std::vector<float> y(resultSize, std::numeric_limits<float>::quiet_NaN());
    std::vector<std::uint16_t> yHalves(resultSize, 0x7E00);
    kernels::matrixProducts(c.m, xT.data(), weights, block, y.data());
    kernels::matrixProducts(c.m, xT.data(), weights, block, yHalves.data());
    for (int i = 0; i < c.matrices; ++i)
      for (int r = 0; r < c.m; ++r)
        for (int j = 0; j < c.n; ++j) {
          double expected = c.bias ? biases[i * c.n + j] : 0;
          for (int d = 0; d < c.k; ++d)
            expected += static_cast<double>(xT[static_cast<std::size_t>(d) * c.m + r]) *
                        w[i * matrixSize + static_cast<std::size_t>(j) * c.k + d];
          const std::size_t at = static_cast<std::size_t>(i) * c.m * c.n +
                                 (static_cast<std::size_t>(j / block) * c.m + r) * block +
                                 j % block;
          ASSERT_NEAR(y[at], expected, 1e-5 * (c.k + 2))
              << threads << " threads, matrix " << i << " [" << r << ", " << j << "]";
          ASSERT_EQ(yHalves[at], floatToHalfBits(y[at]))
              << threads << " threads, matrix " << i << " [" << r << ", " << j << "]";
        }
    if (single.empty()) {
      single = y;
      singleHalves = yHalves;
    } else {
      EXPECT_EQ(std::memcmp(y.data(), single.data(), y.size() * sizeof(float)), 0)
          << "floats differ with the thread count";
      EXPECT_EQ(yHalves, singleHalves) << "binary16 results differ with the thread count";
    }
  }
}

using enum kernels::ElementType;

INSTANTIATE_TEST_SUITE_P(
    Table, MatrixProducts,
    ::testing::Values(
        ProductsCase{"small stays whole", 5, 7, 3, 1, float16, true},
        ProductsCase{"layers of a window", 1500, 64, 48, 3, float16, true},
        ProductsCase{"without bias", 333, 257, 101, 2, float16, false},
        ProductsCase{"float32 weights", 333, 257, 101, 2, float32, true},
        ProductsCase{"one row", 1, 300, 40, 2, float16, true},
        ProductsCase{"tiles narrowed by a great depth", 40, 600, 1100, 2, float16, true},
        ProductsCase{"many bands of rows and columns", 2100, 600, 8, 2, float16, true},
        ProductsCase{"blocks of a head's columns", 1500, 128, 48, 2, float16, true, 64},
        ProductsCase{"blocks that tiles cut across", 40, 600, 1100, 2, float16, true, 60},
        ProductsCase{"float32 in blocks", 333, 256, 101, 2, float32, true, 32}),
    CaseNameOfWhat());

}  // namespace
