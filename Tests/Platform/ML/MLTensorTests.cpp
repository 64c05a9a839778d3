/*
 * Checks MLTensor operations on small hand-worked inputs. Covers reading float16 arrays and
 * writing them back, softmax and log, argmax, topK, sums, the chain of operations a top-k sampler
 * uses, float16 arithmetic, and the errors for shape and type mistakes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Platform/ML/MLModelError.h"
#include "Platform/ML/MLTensor.h"

using namespace platform::ml;

namespace {

constexpr float kTolerance = 1e-6f;

std::vector<float> floats(const MLTensor& t) {
  return t.floatScalars();
}
// int32Scalars throws on a float tensor, as ShapeMistakesAreErrors shows, so this helper only
// suits index and int32 tensors.
std::vector<std::int32_t> ints(const MLTensor& t) {
  auto s = t.int32Scalars();
  return {s.begin(), s.end()};
}

TEST(MLTensor, Float16ArrayReadsAsFloats) {
  MLMultiArray array({2}, MLMultiArrayDataType::float16);
  array.span<Half>()[0] = Half(1.5f);
  array.span<Half>()[1] = Half(-2.0f);
  MLTensor tensor(array);
  EXPECT_EQ(tensor.scalarType(), MLTensorScalarType::float16);
  EXPECT_EQ(floats(tensor), (std::vector<float>{1.5f, -2.0f}));
  auto back = tensor.toMLMultiArray();
  EXPECT_EQ(back->dataType(), MLMultiArrayDataType::float16);
  EXPECT_EQ(back->span<Half>()[1].bits(), 0xC000);
}

TEST(MLTensor, SoftmaxRowsSumToOneAndSkipMinusInfinity) {
  // Row two is {-inf, 0, 0}. exp(-inf) is 0, so that probability is 0 and the two zeros get 0.5
  // each; the log of that 0 is -infinity.
  const float logits[] = {1, 2, 3, -std::numeric_limits<float>::infinity(), 0, 0};
  MLTensor probs = MLTensor({2, 3}, logits).softmax();
  auto p = floats(probs);
  EXPECT_NEAR(p[0] + p[1] + p[2], 1.0f, kTolerance);
  EXPECT_NEAR(p[2], std::exp(3.0f) / (std::exp(1.0f) + std::exp(2.0f) + std::exp(3.0f)),
              kTolerance);
  EXPECT_EQ(p[3], 0.0f);
  EXPECT_NEAR(p[4], 0.5f, kTolerance);
  EXPECT_TRUE(std::isinf(floats(probs.log())[3]));
}

TEST(MLTensor, ArgmaxTakesTheFirstMaximumAndDropsTheAxis) {
  // Rows {1, 5, 5} and {2, 9, 0} both give index 1, the first 5 of the tie, and shape {1, 2, 3}
  // becomes {1, 2}.
  const float values[] = {1, 5, 5, 2, 9, 0};
  MLTensor index = MLTensor({1, 2, 3}, values).argmax();
  EXPECT_EQ(index.shape(), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(ints(index), (std::vector<std::int32_t>{1, 1}));
}

TEST(MLTensor, TopKIsLargestFirstWithIndices) {
  const float values[] = {0.1f, 0.4f, 0.2f, 0.3f};
  auto [top, indices] = MLTensor({1, 4}, values).topK(3);
  EXPECT_EQ(floats(top), (std::vector<float>{0.4f, 0.3f, 0.2f}));
  EXPECT_EQ(ints(indices), (std::vector<std::int32_t>{1, 3, 2}));
  // k must lie between 1 and the row width of 4.
  EXPECT_THROW(MLTensor({1, 4}, values).topK(5), MLModelError);
  EXPECT_THROW(MLTensor({1, 4}, values).topK(0), MLModelError);
}

TEST(MLTensor, SumReducesTheLastAxis) {
  const float values[] = {1, 2, 3, 4, 5, 6};
  MLTensor sums = MLTensor({2, 3}, values).sum();
  EXPECT_EQ(sums.shape(), (std::vector<std::int64_t>{2}));
  EXPECT_EQ(floats(sums), (std::vector<float>{6, 15}));
  const Half halves[] = {Half(2048.0f), Half(1.0f)};
  // In float16 the sum rounds back to the tensor's own type: 2049 is not representable.
  EXPECT_EQ(floats(MLTensor({2}, halves).sum()), (std::vector<float>{2048}));
}

TEST(MLTensor, SamplerThresholdPickIsTheFirstRunningSumReachingIt) {
  // The top-k pick: running sums, the ones below the threshold pushed up by 100, then the smallest.
  const float values[] = {0.5f, 0.3f, 0.2f};
  MLTensor top({1, 3}, values);
  EXPECT_EQ(top.sum().shape(), (std::vector<std::int64_t>{1}));
  // The threshold is 0.7 of the row's total of 1.0.
  const float threshold = floats(top.sum() * 0.7f)[0];
  EXPECT_NEAR(threshold, 0.7f, kTolerance);
  MLTensor c = top.cumulativeSum();
  EXPECT_EQ(floats(c), (std::vector<float>{0.5f, 0.8f, 1.0f}));
  // Only 0.5 is below 0.7, giving {100.5, 0.8, 1.0}. The smallest of these, at index 1, is the
  // first running sum that reaches the threshold.
  MLTensor pushed = c + c.isLess(threshold) * 100.0f;
  // Element 0 of the ascending argsort is the index of the smallest. Gathering with it picks token
  // 7 and its probability 0.3.
  MLTensor first = pushed.argsort().gathering(MLTensor({1, 1}, std::vector<std::int32_t>{0}));
  EXPECT_EQ(ints(first), (std::vector<std::int32_t>{1}));
  const std::int32_t tokenIds[] = {42, 7, 9};
  EXPECT_EQ(ints(MLTensor({1, 3}, tokenIds).gathering(first)), (std::vector<std::int32_t>{7}));
  EXPECT_NEAR(floats(top.gathering(first).log())[0], std::log(0.3f), kTolerance);
}

TEST(MLTensor, ScalingKeepsFloat16Rounding) {
  const Half values[] = {Half(1.0f), Half(3.0f)};
  // Division keeps the float16 type, and the quotient's bits are compared exactly; only cast
  // changes the type.
  MLTensor scaled = MLTensor({2}, values) / 3.0f;
  EXPECT_EQ(scaled.scalarType(), MLTensorScalarType::float16);
  EXPECT_EQ(Half(floats(scaled)[0]).bits(), 0x3555);
  EXPECT_EQ(scaled.cast(MLTensorScalarType::float32).scalarType(), MLTensorScalarType::float32);
}

TEST(MLTensor, ShapeMistakesAreErrors) {
  const float values[] = {1, 2, 3, 4};
  // Each line breaks one rule: four values for three elements, a reshape to another count,
  // operands of different shapes, a gather index equal to the length, int32 reading of floats, and
  // a float64 array, which has no tensor type.
  EXPECT_THROW(MLTensor({3}, values), MLModelError);
  EXPECT_THROW(MLTensor({4}, values).reshaped({3}), MLModelError);
  EXPECT_THROW(MLTensor({4}, values) + MLTensor({2, 2}, values), MLModelError);
  EXPECT_THROW(MLTensor({4}, values).gathering(MLTensor({1}, std::vector<std::int32_t>{4})),
               MLModelError);
  EXPECT_THROW(MLTensor({4}, values).int32Scalars(), MLModelError);
  MLMultiArray doubles({1}, MLMultiArrayDataType::float64);
  EXPECT_THROW(MLTensor{doubles}, MLModelError);
}

}  // namespace
