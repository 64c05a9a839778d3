// Products of one channel-major input with several weight matrices in one pass, against a
// double-precision product: shapes that stay one tile, that make many tiles, whose depth narrows
// the tiles, with float32 or binary16 weights, the results row-major or in blocks of columns that
// tiles may cut across, and the last blocks rounded to int8, as wide as a head of any size; the
// same with the weights and x in bfloat16. No
// result may depend on the thread count, and binary16 results are the float results narrowed where
// no block is rounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "CaseName.h"
#include "Int8TileElement.h"
#include "Platform/ML/Half.h"
#include "Platform/ML/Kernels/MatrixProducts.h"
#include "Platform/ML/Kernels/PackedMatrix.h"
#include "Platform/ML/Kernels/Threads.h"
#include "ThreadCountGuard.h"

using namespace platform::ml;

namespace {

// m rows of x, n output columns for each product over a depth of k, and the number of products
// that share x. type is how the weights are stored, unless bf16 repacks them.
struct ProductsCase {
  const char* what;
  int m, n, k, matrices;
  kernels::ElementType type;
  bool bias;
  int columnBlock = 0;  // n when 0: row-major
  int rounded = 0;      // blocks of each product rounded to int8 beside the binary16 results
  bool bf16 = false;    // the weights rounded to bfloat16, x too as it is read
};

// The nearest bfloat16, ties to even.
float bf16Rounded(float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  // Adding 0x7FFF plus the lowest kept bit carries into the kept half only past the halfway point,
  // or at exactly halfway when that bit is odd. The low 16 bits are then cleared.
  return std::bit_cast<float>(((bits + 0x7FFF + ((bits >> 16) & 1)) >> 16) << 16);
}

void PrintTo(const ProductsCase& c, std::ostream* os) {
  *os << c.what;
}

class MatrixProducts : public ::testing::TestWithParam<ProductsCase> {
 protected:
  ThreadCountGuard threads_;
};

TEST_P(MatrixProducts, MatchDoublePrecisionProductsOnAnyThreadCount) {
  const auto& c = GetParam();
  // A fixed seed gives both thread counts and every run the same data.
  std::mt19937 generator(29);
  std::uniform_real_distribution<float> uniform(-1, 1);
  // x is stored channel-major, with element (row r, depth d) at d * m + r, as expectedAt reads it.
  std::vector<float> xT(static_cast<std::size_t>(c.k) * c.m);
  for (auto& value : xT) value = uniform(generator);
  const std::size_t matrixSize = static_cast<std::size_t>(c.n) * c.k;
  // The weights as the product reads them, and in either storage.
  std::vector<float> w(matrixSize * c.matrices);
  std::vector<std::uint16_t> halves(w.size());
  // Each weight is drawn once and kept both as binary16 bits and as their exact float value.
  // Float16 and float32 storage then carry the same numbers, and w serves as the reference for
  // both.
  for (std::size_t i = 0; i < w.size(); ++i) {
    halves[i] = floatToHalfBits(uniform(generator));
    w[i] = halfBitsToFloat(halves[i]);
  }
  std::vector<float> biases(static_cast<std::size_t>(c.n) * c.matrices);
  for (auto& value : biases) value = uniform(generator);
  const int block = c.columnBlock ? c.columnBlock : c.n;
  std::vector<kernels::BiasedMatrix> weights;
  std::vector<std::unique_ptr<kernels::PackedMatrix>> bf16Weights;
  // The packed bf16 matrices are built from w before it is rounded. Rounding w and xT afterwards
  // gives the reference the values the product uses. bf16Weights owns the packed matrices whose
  // views weights holds.
  if (c.bf16) {
    if (!kernels::bf16ProductsAvailable()) GTEST_SKIP() << "this processor has no bf16 products";
    for (int i = 0; i < c.matrices; ++i) {
      bf16Weights.push_back(std::make_unique<kernels::PackedMatrix>(
          kernels::Matrix{w.data() + i * matrixSize, kernels::ElementType::float32, c.n, c.k},
          kernels::DnnlType::bf16, kernels::Packing{.unit = block}));
      weights.push_back({bf16Weights.back()->view(), c.bias ? biases.data() + i * c.n : nullptr});
    }
    for (float& value : xT) value = bf16Rounded(value);
    for (float& value : w) value = bf16Rounded(value);
  }
  for (int i = 0; i < c.matrices && !c.bf16; ++i) {
    const void* data = c.type == kernels::ElementType::float16
                           ? static_cast<const void*>(halves.data() + i * matrixSize)
                           : static_cast<const void*>(w.data() + i * matrixSize);
    // Each weight matrix is n rows of k, with element (j, d) at j * k + d.
    weights.push_back({{data, c.type, c.n, c.k}, c.bias ? biases.data() + i * c.n : nullptr});
  }

  // For "heads of 24 rounded" (n of 96, blocks of 24, two rounded), 48 columns are binary16 and
  // the last 48 go to two int8 blocks.
  const int stored = c.n - c.rounded * block;  // binary16 columns of each product
  auto expectedAt = [&](int i, int r, int j) {
    double expected = c.bias ? biases[i * c.n + j] : 0;
    for (int d = 0; d < c.k; ++d)
      expected += static_cast<double>(xT[static_cast<std::size_t>(d) * c.m + r]) *
                  w[i * matrixSize + static_cast<std::size_t>(j) * c.k + d];
    return expected;
  };
  // The allowance grows with the depth: k = 1100 gives about 0.011.
  const double tolerance = 1e-5 * (c.k + 2);
  std::vector<float> single;
  std::vector<std::uint16_t> singleHalves;
  std::vector<double> singleRounded;
  // The single-thread pass keeps its results, and the eight-thread pass must match them exactly.
  for (int threads : {1, 8}) {
    kernels::setThreadCount(threads);
    // Whatever y holds before must not show, not even NaN.
    std::vector<float> y(static_cast<std::size_t>(c.m) * c.n * c.matrices,
                         std::numeric_limits<float>::quiet_NaN());
    // The binary16 results are prefilled too, so an element left unwritten would show.
    std::vector<std::uint16_t> yHalves(static_cast<std::size_t>(c.m) * stored * c.matrices, 0x7E00);
    std::vector<kernels::Int8Matrix> rounded;
    // One int8 matrix of m rows by block columns for each rounded block of each product, in
    // product order.
    for (int b = 0; b < c.matrices * c.rounded; ++b)
      rounded.emplace_back(c.m, block, kernels::Int8Product::transposed);
    // The float call runs only without bf16, so in bf16 cases y keeps its fill. The binary16 call
    // also fills rounded.
    if (!c.bf16) kernels::matrixProducts(c.m, xT.data(), weights, block, y.data());
    kernels::matrixProducts(c.m, xT.data(), weights, block, yHalves.data(), rounded);
    std::vector<double> roundedValues;
    for (int i = 0; i < c.matrices; ++i)
      for (int r = 0; r < c.m; ++r)
        for (int j = 0; j < c.n; ++j) {
          const double expected = expectedAt(i, r, j);
          // Results lie by product, then by block of columns, each block holding m rows of block
          // columns. With m = 1500, blocks of 64 and a width of 128, product 0's element [3, 70]
          // sits at (1 * 1500 + 3) * 64 + 6 = 96198.
          const auto blockAt = [&](int columns) {
            return static_cast<std::size_t>(i) * c.m * columns +
                   (static_cast<std::size_t>(j / block) * c.m + r) * block + j % block;
          };
          if (!c.bf16) {
            ASSERT_NEAR(y[blockAt(c.n)], expected, tolerance)
                << threads << " threads, matrix " << i << " [" << r << ", " << j << "]";
          }
          if (j >= stored) continue;
          const float half = halfBitsToFloat(yHalves[blockAt(stored)]);
          // Besides the allowance for the sum, binary16 rounding may move a value by up to a
          // 2048th of its size.
          ASSERT_NEAR(half, expected, tolerance + std::abs(expected) / 2048)
              << threads << " threads, matrix " << i << " [" << r << ", " << j << "]";
          if (c.rounded == 0 && !c.bf16) {
            // With no rounded blocks and no bf16, each binary16 result must equal the narrowed
            // float result bit for bit.
            ASSERT_EQ(yHalves[blockAt(stored)], floatToHalfBits(y[blockAt(stored)]));
          }
        }
    // Each rounded element stays within half a step of its group's scale, which the group's
    // largest sets.
    for (int i = 0; i < c.matrices; ++i)
      for (int b = 0; b < c.rounded; ++b) {
        const auto tiles = kernels::transposedTiles(rounded[i * c.rounded + b].view(), 0);
        for (int r0 = 0; r0 < c.m; r0 += kernels::kInt8Group)
          for (int column = 0; column < block; ++column) {
            // The int8 blocks follow the binary16 columns, so block b starts at column stored + b
            // * block.
            const int j = stored + b * block + column;
            // This is the same tile that int8TileElement reads, with the column as output and r0
            // as input.
            const auto& tile = tiles.tiles[column / kernels::kInt8Lanes * tiles.blockStride +
                                           r0 / kernels::kInt8Group * tiles.groupStride];
            const double step = kernels::scaleValue(tile.scales[column % kernels::kInt8Lanes]);
            double largest = 0;
            for (int r = r0; r < std::min(c.m, r0 + kernels::kInt8Group); ++r)
              largest = std::max(largest, std::abs(expectedAt(i, r, j)));
            // The scale may be at most the group's largest value over 127, with 1/128 of slack, so
            // the largest value fits the int8 range.
            ASSERT_LE(step, (largest + tolerance) / 127 * (1 + 1.0 / 128))
                << threads << " threads, matrix " << i << ", rows from " << r0 << ", column " << j;
            for (int r = r0; r < std::min(c.m, r0 + kernels::kInt8Group); ++r) {
              roundedValues.push_back(int8TileElement(tiles, column, r));
              ASSERT_NEAR(roundedValues.back(), expectedAt(i, r, j), step / 2 + tolerance)
                  << threads << " threads, matrix " << i << " [" << r << ", " << j << "]";
            }
          }
      }
    // memcmp compares bytes. In bf16 cases y keeps its NaN fill in both passes, and the bytes
    // still compare equal.
    if (single.empty()) {
      single = y;
      singleHalves = yHalves;
      singleRounded = roundedValues;
    } else {
      EXPECT_EQ(std::memcmp(y.data(), single.data(), y.size() * sizeof(float)), 0)
          << "floats differ with the thread count";
      EXPECT_EQ(yHalves, singleHalves) << "binary16 results differ with the thread count";
      EXPECT_EQ(roundedValues, singleRounded) << "int8 results differ with the thread count";
    }
  }
}

using enum kernels::ElementType;

// After bias come columnBlock, rounded and bf16. "keys and values in one tile" keeps 640 - 4 * 64
// = 384 binary16 columns per product.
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
        ProductsCase{"float32 in blocks", 333, 256, 101, 2, float32, true, 32},
        ProductsCase{"values of a window rounded", 1500, 128, 48, 3, float16, true, 64, 1},
        ProductsCase{"keys and values in one tile", 40, 640, 1100, 2, float16, true, 64, 4},
        ProductsCase{"rounded over bands of rows", 2100, 256, 8, 2, float16, false, 32, 4},
        ProductsCase{"one row rounded", 1, 64, 40, 2, float16, true, 16, 2},
        ProductsCase{"heads of 8 rounded", 1500, 16, 8, 2, float16, true, 8, 1},
        ProductsCase{"heads of 24 rounded", 333, 96, 48, 2, float16, true, 24, 2},
        ProductsCase{"heads of 40 rounded", 333, 160, 80, 2, float16, true, 40, 2},
        ProductsCase{"bfloat16 values of a window", 1500, 128, 48, 3, float32, true, 64, 1, true},
        ProductsCase{"bfloat16 heads of 24 over many panels", 333, 960, 48, 2, float32, false, 24,
                     20, true},
        ProductsCase{"bfloat16 heads of 8", 40, 16, 8, 2, float32, true, 8, 1, true}),
    CaseNameOfWhat());

}  // namespace
