// Rounding weight matrices to int8 with a scale for each group of columns, and products with them.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "Platform/ML/Half.h"
#include "Platform/ML/Kernels/Int8Matrix.h"
#include "Platform/ML/Kernels/NarrowGemv.h"

using namespace platform::ml;

namespace {

// Each element of a [rows, columns] matrix as its int8 rounding stands for it.
std::vector<double> represented(const kernels::Matrix& m) {
  const int groups = (m.columns + kernels::kInt8Group - 1) / kernels::kInt8Group;
  const auto* values = static_cast<const std::int8_t*>(m.data);
  std::vector<double> out(static_cast<std::size_t>(m.rows) * m.columns);
  for (int i = 0; i < m.rows; ++i)
    for (int j = 0; j < m.columns; ++j)
      out[i * m.columns + j] =
          static_cast<double>(kernels::scaleValue(m.scales[i * groups + j / kernels::kInt8Group])) *
          values[i * m.columns + j];
  return out;
}

// Groups of very different magnitudes, a group of zeros and a partial last group: each element
// stays within half a step of its own group, which a scale a row would not give the small groups.
// The bfloat16 scale, rounded up, widens the step by at most its own precision.
TEST(Int8Matrix, EachElementStaysWithinHalfAStepOfItsGroup) {
  constexpr int rows = 3, columns = 4 * kernels::kInt8Group + 5;
  constexpr float magnitudes[] = {100.0f, 1e-3f, 1e-6f, 1e-5f, 1.0f};
  std::mt19937 generator(5);
  std::normal_distribution<float> normal;
  std::vector<float> weights(rows * columns);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < columns; ++j) {
      const int group = j / kernels::kInt8Group;
      const float magnitude = magnitudes[group];
      weights[i * columns + j] = i == 1 && group == 1 ? 0.0f : magnitude * normal(generator);
    }
  const kernels::Int8Matrix rounded({weights.data(), kernels::ElementType::float32, rows, columns});
  const auto view = rounded.view();
  ASSERT_EQ(view.type, kernels::ElementType::int8);
  const auto values = represented(view);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < columns; ++j) {
      const int first = j / kernels::kInt8Group * kernels::kInt8Group;
      float largest = 0;
      for (int k = first; k < std::min(columns, first + kernels::kInt8Group); ++k)
        largest = std::max(largest, std::abs(weights[i * columns + k]));
      const float step = largest / 127 * (1 + 0x1p-7f);
      EXPECT_NEAR(values[i * columns + j], weights[i * columns + j], step / 2)
          << "row " << i << " column " << j;
    }
}

// A binary16 source rounds as its float values do; products of several rows go one at a time.
TEST(Int8Matrix, HalfSourcesRoundAlikeAndProductsOfSeveralRowsMatchEachRow) {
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
      {halves.data(), kernels::ElementType::float16, rows, columns});
  const kernels::Int8Matrix fromFloats(
      {floats.data(), kernels::ElementType::float32, rows, columns});
  EXPECT_EQ(represented(fromHalves.view()), represented(fromFloats.view()));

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

}  // namespace
