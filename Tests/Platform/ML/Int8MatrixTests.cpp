// Rounding weight matrices to int8 tiles for products with them or with their transposes, and
// products of slices of their rows.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "CaseName.h"
#include "Int8TileElement.h"
#include "Platform/ML/Half.h"
#include "Platform/ML/Kernels/Int8Matrix.h"

using namespace platform::ml;

namespace {

// Element (row, column) of a rounded matrix, read back from its tiles.
double represented(const kernels::Matrix& m, kernels::Int8Product product, int row, int column) {
  const bool rows = product == kernels::Int8Product::rows;
  const auto tiles = rows ? kernels::rowsTiles(m, 0) : kernels::transposedTiles(m, 0);
  const int output = rows ? row : column, input = rows ? column : row;
  return int8TileElement(tiles, output, input);
}

std::vector<double> represented(const kernels::Matrix& m, kernels::Int8Product product) {
  std::vector<double> out(static_cast<std::size_t>(m.rows) * m.columns);
  for (int i = 0; i < m.rows; ++i)
    for (int j = 0; j < m.columns; ++j) out[i * m.columns + j] = represented(m, product, i, j);
  return out;
}

struct ProductCase {
  const char* what;
  kernels::Int8Product product;
};

void PrintTo(const ProductCase& c, std::ostream* os) {
  *os << c.what;
}

class Int8Matrix : public ::testing::TestWithParam<ProductCase> {};

// Groups of very different magnitudes along the products' sums, a group of zeros and partial
// last groups and blocks: each element stays within half a step of its own group, which a scale
// a row would not give the small groups. The bfloat16 scale, rounded up, widens the step by at
// most its own precision.
TEST_P(Int8Matrix, EachElementStaysWithinHalfAStepOfItsGroup) {
  const bool rows = GetParam().product == kernels::Int8Product::rows;
  constexpr float magnitudes[] = {100.0f, 1e-3f, 1e-6f, 1e-5f, 1.0f};
  // Four whole groups and a partial one along the sums; a partial block of outputs across.
  const int summed = 4 * kernels::kInt8Group + 5, across = kernels::kInt8Lanes + 3;
  const int rowCount = rows ? across : summed, columnCount = rows ? summed : across;
  std::mt19937 generator(5);
  std::normal_distribution<float> normal;
  std::vector<float> weights(static_cast<std::size_t>(rowCount) * columnCount);
  auto groupOf = [&](int i, int j) { return (rows ? j : i) / kernels::kInt8Group; };
  auto outputOf = [&](int i, int j) { return rows ? i : j; };
  for (int i = 0; i < rowCount; ++i)
    for (int j = 0; j < columnCount; ++j)
      weights[i * columnCount + j] = outputOf(i, j) == 1 && groupOf(i, j) == 1
                                         ? 0.0f
                                         : magnitudes[groupOf(i, j)] * normal(generator);
  const kernels::Int8Matrix rounded(
      {weights.data(), kernels::ElementType::float32, rowCount, columnCount}, GetParam().product);
  const auto view = rounded.view();
  ASSERT_EQ(view.type, kernels::ElementType::int8);
  ASSERT_EQ(view.rows, rowCount);
  ASSERT_EQ(view.columns, columnCount);
  const auto values = represented(view, GetParam().product);
  for (int i = 0; i < rowCount; ++i)
    for (int j = 0; j < columnCount; ++j) {
      float largest = 0;
      for (int k = 0; k < (rows ? columnCount : rowCount); ++k) {
        const int ki = rows ? i : k, kj = rows ? k : j;
        if (groupOf(ki, kj) == groupOf(i, j))
          largest = std::max(largest, std::abs(weights[ki * columnCount + kj]));
      }
      const float step = largest / 127 * (1 + 0x1p-7f);
      EXPECT_NEAR(values[i * columnCount + j], weights[i * columnCount + j], step / 2)
          << "row " << i << " column " << j;
    }
}

// Slices of rows, as a decoding step's threads take them (outputs of m·x; inputs of mᵀ·x), give
// the products of the elements as rounded, and their rows past the slice play no part.
TEST_P(Int8Matrix, SlicesOfRowsMatchTheRoundedElements) {
  const bool rows = GetParam().product == kernels::Int8Product::rows;
  constexpr int rowCount = 150, columnCount = 90;
  std::mt19937 generator(7);
  std::uniform_real_distribution<float> uniform(-1, 1);
  std::vector<float> weights(rowCount * columnCount);
  for (auto& value : weights) value = uniform(generator);
  const kernels::Int8Matrix rounded(
      {weights.data(), kernels::ElementType::float32, rowCount, columnCount}, GetParam().product);
  const auto view = rounded.view();
  const auto values = represented(view, GetParam().product);
  const int step = rows ? kernels::kInt8Lanes : kernels::kInt8Group;
  for (int first = 0; first < rowCount; first += 2 * step) {
    const int count = std::min(2 * step, rowCount - first);
    SCOPED_TRACE("rows from " + std::to_string(first));
    const int inputs = rows ? columnCount : count, outputs = rows ? count : columnCount;
    std::vector<float> x(inputs);
    for (auto& value : x) value = uniform(generator);
    std::vector<float> y(outputs);
    if (rows)
      kernels::rowsVector(view, first, count, x.data(), 0, y.data());
    else
      kernels::rowsTransposedVector(view, first, count, x.data(), y.data());
    for (int o = 0; o < outputs; ++o) {
      double expected = 0, magnitudes = 0;
      for (int i = 0; i < inputs; ++i) {
        const double element =
            rows ? values[(first + o) * columnCount + i] : values[(first + i) * columnCount + o];
        expected += element * x[i];
        magnitudes += std::abs(element);
      }
      EXPECT_NEAR(y[o], expected, magnitudes * 1e-4) << "output " << o;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Int8Matrix,
                         ::testing::Values(ProductCase{"rows", kernels::Int8Product::rows},
                                           ProductCase{"transposed",
                                                       kernels::Int8Product::transposed}),
                         CaseNameOfWhat());

// A binary16 source rounds as its float values do; products of several rows go one at a time.
TEST(Int8MatrixRows, HalfSourcesRoundAlikeAndProductsOfSeveralRowsMatchEachRow) {
  constexpr int rows = 70, columns = 96, count = 3;
  std::mt19937 generator(9);
  std::uniform_real_distribution<float> uniform(-1, 1);
  std::vector<std::uint16_t> halves(rows * columns);
  std::vector<float> floats(rows * columns);
  for (std::size_t k = 0; k < halves.size(); ++k) {
    halves[k] = floatToHalfBits(uniform(generator));
    floats[k] = halfBitsToFloat(halves[k]);
  }
  const kernels::Int8Matrix fromHalves(
      {halves.data(), kernels::ElementType::float16, rows, columns}, kernels::Int8Product::rows);
  const kernels::Int8Matrix fromFloats(
      {floats.data(), kernels::ElementType::float32, rows, columns}, kernels::Int8Product::rows);
  EXPECT_EQ(represented(fromHalves.view(), kernels::Int8Product::rows),
            represented(fromFloats.view(), kernels::Int8Product::rows));

  std::vector<float> x(count * columns), bias(rows);
  for (auto& value : x) value = uniform(generator);
  for (auto& value : bias) value = uniform(generator);
  std::vector<float> together(count * rows, 2.0f), alone(count * rows, 2.0f);
  kernels::matrixProduct(fromHalves.view(), x.data(), count, /*beta=*/1, together.data(),
                         bias.data());
  for (int r = 0; r < count; ++r)
    kernels::matrixProduct(fromHalves.view(), x.data() + r * columns, 1, /*beta=*/1,
                           alone.data() + r * rows, bias.data());
  EXPECT_EQ(together, alone);
  EXPECT_NE(together[0], 2.0f);
}

// Slices that start inside a block of outputs, as the heads of a model narrower than a block take
// them, give the very outputs of the whole product, with or without what y held.
TEST(Int8MatrixRows, SlicesFromInsideABlockGiveTheOutputsOfTheWholeProduct) {
  constexpr int rows = 40, columns = 24;
  std::mt19937 generator(3);
  std::uniform_real_distribution<float> uniform(-1, 1);
  std::vector<float> weights(rows * columns), x(columns);
  for (auto& value : weights) value = uniform(generator);
  for (auto& value : x) value = uniform(generator);
  const kernels::Int8Matrix rounded({weights.data(), kernels::ElementType::float32, rows, columns},
                                    kernels::Int8Product::rows);
  std::vector<float> whole(rows);
  kernels::rowsVector(rounded.view(), 0, rows, x.data(), 0, whole.data());
  struct Slice {
    int first, count;
  };
  // Inside the first block, across two blocks, and the end of the partial last one.
  for (const Slice slice : {Slice{4, 4}, Slice{12, 8}, Slice{33, 7}})
    for (const float beta : {0.0f, 1.0f}) {
      SCOPED_TRACE("rows from " + std::to_string(slice.first) + ", beta " + std::to_string(beta));
      std::vector<float> held(slice.count);
      for (auto& value : held) value = uniform(generator);
      std::vector<float> y = held;
      kernels::rowsVector(rounded.view(), slice.first, slice.count, x.data(), beta, y.data());
      for (int i = 0; i < slice.count; ++i)
        EXPECT_EQ(y[i], beta == 0 ? whole[slice.first + i] : whole[slice.first + i] + held[i])
            << "row " << slice.first + i;
    }
}

}  // namespace
