// Matrix products split into tiles over threads (by rows, by columns or both), with and without a
// bias on every row, against a double-precision product; matrix-vector products split by rows
// give the same rows on any number of threads.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "CaseName.h"
#include "Platform/ML/Kernels/Blas.h"
#include "Platform/ML/Kernels/Threads.h"
#include "ThreadCountGuard.h"

using namespace platform::ml::kernels;

namespace {

struct ProductCase {
  const char* what;
  Transpose transA, transB;
  int m, n, k;
};

void PrintTo(const ProductCase& c, std::ostream* os) {
  *os << c.what;
}

class Gemm : public ::testing::TestWithParam<ProductCase> {
 protected:
  ThreadCountGuard threads_;
};

TEST_P(Gemm, MatchesADoublePrecisionProduct) {
  const auto& c = GetParam();
  std::mt19937 generator(5);
  std::uniform_real_distribution<float> uniform(-1, 1);
  // Stored row-major as op() would read them, with a few spare columns so the strides show.
  const int aRows = c.transA == Transpose::yes ? c.k : c.m,
            aColumns = c.transA == Transpose::yes ? c.m : c.k;
  const int bRows = c.transB == Transpose::yes ? c.n : c.k,
            bColumns = c.transB == Transpose::yes ? c.k : c.n;
  const int lda = aColumns + 3, ldb = bColumns + 5, ldc = c.n + 2;
  std::vector<float> a(static_cast<std::size_t>(aRows) * lda),
      b(static_cast<std::size_t>(bRows) * ldb);
  for (auto& v : a) v = uniform(generator);
  for (auto& v : b) v = uniform(generator);
  const auto opA = [&](int r, int i) {
    return c.transA == Transpose::yes ? a[i * lda + r] : a[r * lda + i];
  };
  const auto opB = [&](int i, int j) {
    return c.transB == Transpose::yes ? b[j * ldb + i] : b[i * ldb + j];
  };
  std::vector<float> c0(static_cast<std::size_t>(c.m) * ldc), bias(c.n);
  for (auto& v : c0) v = uniform(generator);
  for (auto& v : bias) v = uniform(generator);
  // With beta 0, c is scratch whose old contents must not show, not even a NaN.
  std::vector<float> garbage(c0.size(), std::numeric_limits<float>::quiet_NaN());

  for (int threads : {1, 8})
    for (const float beta : {2.0f, 0.0f})
      for (const float* rowBias : std::array<const float*, 2>{nullptr, bias.data()}) {
        SCOPED_TRACE(::testing::Message()
                     << threads << " threads, beta " << beta << (rowBias ? ", bias" : ", no bias"));
        setThreadCount(threads);
        const auto& before = beta == 0 ? garbage : c0;
        auto result = before;
        gemm(c.transA, c.transB, c.m, c.n, c.k, 0.5f, a.data(), lda, b.data(), ldb, beta,
             result.data(), ldc, rowBias);
        for (int r = 0; r < c.m; ++r) {
          for (int j = 0; j < ldc; ++j) {
            if (j >= c.n) {
              ASSERT_TRUE(
                  std::isnan(result[r * ldc + j]) == std::isnan(before[r * ldc + j]) &&
                  (std::isnan(before[r * ldc + j]) || result[r * ldc + j] == before[r * ldc + j]))
                  << "padding of row " << r << " was written";
              continue;
            }
            double expected = beta == 0 ? 0.0 : beta * static_cast<double>(c0[r * ldc + j]);
            if (rowBias) expected += rowBias[j];
            for (int i = 0; i < c.k; ++i)
              expected += 0.5 * static_cast<double>(opA(r, i)) * opB(i, j);
            ASSERT_NEAR(result[r * ldc + j], expected, 1e-5 * (c.k + 2))
                << "[" << r << ", " << j << "]";
          }
        }
      }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Gemm,
    ::testing::Values(
        ProductCase{"small stays whole", Transpose::no, Transpose::no, 5, 7, 3},
        ProductCase{"tall times transposed", Transpose::no, Transpose::yes, 2000, 64, 96},
        ProductCase{"wide product", Transpose::no, Transpose::no, 64, 2000, 80},
        ProductCase{"square with both transposed", Transpose::yes, Transpose::yes, 200, 300, 120},
        ProductCase{"uneven tiles", Transpose::yes, Transpose::no, 333, 257, 101}),
    CaseNameOfWhat());

// Rows split at uneven places would each be summed as in a call that starts elsewhere; a decoding
// step's results must not depend on the thread count.
TEST(Gemv, RowsAreTheSameOnAnyNumberOfThreads) {
  ThreadCountGuard guard;
  constexpr int m = 4999, n = 300;
  std::mt19937 generator(5);
  std::normal_distribution<float> normal;
  std::vector<float> a(static_cast<std::size_t>(m) * n), x(n);
  for (float& value : a) value = normal(generator);
  for (float& value : x) value = normal(generator);
  std::vector<float> y[2];
  for (int threads : {1, 8}) {
    setThreadCount(threads);
    auto& out = y[threads == 8];
    out.assign(m, 0.0f);
    gemv(Transpose::no, m, n, 1, a.data(), n, x.data(), 0, out.data());
  }
  EXPECT_EQ(y[0], y[1]);
}

}  // namespace
