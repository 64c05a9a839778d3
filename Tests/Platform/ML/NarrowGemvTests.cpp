// The binary16 matrix-vector kernels (each the processor has) against a double-precision sum, for
// shapes that exercise their row groups, column blocks and tails, and strides.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "CaseName.h"
#include "GemvKinds.h"
#include "Platform/ML/Half.h"
#include "Platform/ML/Kernels/NarrowGemv.h"
#include "Platform/ML/Kernels/Threads.h"
#include "ThreadCountGuard.h"

using namespace platform::ml;

namespace {

// m rows by n columns with lda elements between row starts (lda ≥ n; 56 against 40 in the strided
// case). beta scales what y held before the product is added.
struct ShapeCase {
  const char* what;
  int m, n;
  long lda;
  float beta;
};

void PrintTo(const ShapeCase& c, std::ostream* os) {
  *os << c.what;
}

// The guard restores the thread count that checkKernels sets.
class NarrowGemv : public ::testing::TestWithParam<ShapeCase> {
 protected:
  ThreadCountGuard threads_;
};

// Runs `product(kernel, y)` of each kernel the processor has on 1 and 8 threads and checks y
// against the double-precision sum of element(i, j) · x[j].
template <class Product, class Element>
void checkKernels(const ShapeCase& c, const std::vector<float>& x, const std::vector<float>& y0,
                  Product product, Element element) {
  // Kernels the processor lacks are skipped, so on a processor with none of them the test checks
  // nothing.
  for (const auto& kind : kGemvKinds) {
    if (!kernels::isAvailable(kind.kernel)) continue;
    SCOPED_TRACE(kind.name);
    std::vector<float> results[2];
    for (int threads : {1, 8}) {
      kernels::setThreadCount(threads);
      auto y = y0;
      product(kind.kernel, y.data());
      results[threads == 8] = y;
    }
    for (int i = 0; i < c.m; ++i) {
      // scale sums |beta · y0| and every |term|. The bound 4e-7 · scale · sqrt(n + 1) for n = 512
      // is about 9e-6 of that sum of magnitudes.
      double expected = c.beta * static_cast<double>(y0[i]), scale = std::abs(expected);
      for (int j = 0; j < c.n; ++j) {
        const double term = element(i, j) * x[j];
        expected += term;
        scale += std::abs(term);
      }
      // float32 sums of n terms: a few ulp of the sum of magnitudes.
      EXPECT_NEAR(results[0][i], expected, 4e-7 * scale * std::sqrt(static_cast<double>(c.n) + 1))
          << "row " << i;
      // Exact equality: one row's sum must not change with how the rows are split among threads.
      EXPECT_EQ(results[0][i], results[1][i]) << "row " << i << " depends on the thread count";
    }
  }
}

// A fixed seed of 11 makes every run draw the same x, then y0. The matrix at its use continues
// from the same generator.
struct Operands {
  std::vector<float> x, y0;
  std::mt19937 generator{11};
  std::uniform_real_distribution<float> uniform{-1, 1};

  explicit Operands(const ShapeCase& c)
      : x(static_cast<std::size_t>(c.n)), y0(static_cast<std::size_t>(c.m)) {
    for (auto& value : x) value = uniform(generator);
    for (auto& value : y0) value = uniform(generator);
  }
};

TEST_P(NarrowGemv, HalfMatchesADoublePrecisionSum) {
  const auto& c = GetParam();
  Operands operands(c);
  // The matrix holds m · lda elements; the padding between n and lda is filled too, but element()
  // never reads it.
  std::vector<std::uint16_t> a(static_cast<std::size_t>(c.m) * c.lda);
  for (auto& element : a) element = floatToHalfBits(operands.uniform(operands.generator));
  checkKernels(
      c, operands.x, operands.y0,
      [&](kernels::GemvKernel kernel, float* y) {
        kernels::gemvHalf(kernel, c.m, c.n, a.data(), c.lda, operands.x.data(), c.beta, y);
      },
      [&](int i, int j) { return static_cast<double>(halfBitsToFloat(a[i * c.lda + j])); });
}

INSTANTIATE_TEST_SUITE_P(Table, NarrowGemv,
                         ::testing::Values(ShapeCase{"model width", 512, 512, 512, 1},
                                           ShapeCase{"vocabulary rows", 5003, 64, 64, 0},
                                           ShapeCase{"rows not in fours", 7, 48, 48, 0},
                                           ShapeCase{"column tail", 9, 37, 37, 1},
                                           ShapeCase{"a hundred columns", 6, 100, 100, 0},
                                           ShapeCase{"fewer columns than a vector", 5, 3, 3, 0},
                                           ShapeCase{"strided rows", 33, 40, 56, 1}),
                         CaseNameOfWhat());

// aᵀ·x: the products that add a slice of rows (a head's share of an output projection, the
// values an attention head weighs).
struct TransposedCase {
  // There is no beta here; the kernel's result replaces y entirely.
  const char* what;
  int m, n;
  long lda;
};

void PrintTo(const TransposedCase& c, std::ostream* os) {
  *os << c.what;
}

class NarrowGemvTransposed : public ::testing::TestWithParam<TransposedCase> {};

// Runs `product(kernel, y)` of each kernel the processor has and checks y against the
// double-precision sum of x[i] · element(i, j).
template <class Product, class Element>
void checkTransposedKernels(const TransposedCase& c, const std::vector<float>& x, Product product,
                            Element element) {
  for (const auto& kind : kGemvKinds) {
    if (!kernels::isAvailable(kind.kernel)) continue;
    SCOPED_TRACE(kind.name);
    // y starts as NaN, so any column the kernel leaves unwritten fails the comparison.
    std::vector<float> y(static_cast<std::size_t>(c.n), NAN);
    product(kind.kernel, y.data());
    for (int j = 0; j < c.n; ++j) {
      double expected = 0, scale = 0;
      for (int i = 0; i < c.m; ++i) {
        const double term = x[i] * element(i, j);
        expected += term;
        scale += std::abs(term);
      }
      // The sums run over the m rows, so the bound grows with sqrt(m + 1).
      EXPECT_NEAR(y[j], expected, 4e-7 * scale * std::sqrt(static_cast<double>(c.m) + 1))
          << "column " << j;
    }
  }
}

TEST_P(NarrowGemvTransposed, HalfMatchesADoublePrecisionSum) {
  const auto& c = GetParam();
  // The seed differs from the other suite's, and x is drawn before the matrix.
  std::mt19937 generator(13);
  std::uniform_real_distribution<float> uniform(-1, 1);
  std::vector<float> x(static_cast<std::size_t>(c.m));
  for (auto& value : x) value = uniform(generator);
  std::vector<std::uint16_t> a(static_cast<std::size_t>(c.m) * c.lda);
  for (auto& element : a) element = floatToHalfBits(uniform(generator));
  checkTransposedKernels(
      c, x,
      [&](kernels::GemvKernel kernel, float* y) {
        kernels::gemvHalfTransposed(kernel, c.m, c.n, a.data(), c.lda, x.data(), y);
      },
      [&](int i, int j) { return static_cast<double>(halfBitsToFloat(a[i * c.lda + j])); });
}

INSTANTIATE_TEST_SUITE_P(
    Table, NarrowGemvTransposed,
    ::testing::Values(TransposedCase{"a head's rows of a projection", 64, 512, 512},
                      TransposedCase{"large-width blocks", 20, 1280, 1280},
                      TransposedCase{"a head's values among all heads", 1500, 64, 1024},
                      TransposedCase{"rows streamed, with a tail", 3, 10 * 32 + 21, 400},
                      TransposedCase{"the widest register block", 5, 256, 300},
                      TransposedCase{"fewer columns than a vector", 9, 3, 3},
                      TransposedCase{"one row", 1, 100, 100}),
    CaseNameOfWhat());

}  // namespace
