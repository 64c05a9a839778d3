/*
 * Tests for the helpers around multi-arrays and tensors: sizing a pixel buffer from a shape,
 * creating filled arrays, building int32 arrays from int64 values, computing element offsets from
 * strides, filling a range or a list of indexes, reading tensors back as plain values, and naming
 * compute units. Bad input mostly surfaces as a thrown MLModelError; one tensor read ends the
 * process instead.
 */
#include <gtest/gtest.h>

#include "MorvaneCore/MLModelExtensions.h"
#include "MorvaneCore/MLMultiArrayExtensions.h"
#include "MorvaneCore/MLTensorExtensions.h"
#include "Platform/ML/MLModelError.h"

using namespace morvane;
using platform::ml::MLComputeUnits;
using platform::ml::MLModelError;
using platform::ml::MLTensor;

namespace {

using Shape = std::vector<std::int64_t>;

// The last dimension gives the width and the one before it the height; a single dimension means
// height 1, and an empty shape gives no buffer.
TEST(PixelBuffer, IsLastDimensionWideAndTheRestHigh) {
  auto wide = pixelBuffer(Shape{2, 3});
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->width, 3);
  EXPECT_EQ(wide->height, 2);
  auto flat = pixelBuffer(Shape{5});
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->width, 5);
  EXPECT_EQ(flat->height, 1);
  EXPECT_FALSE(pixelBuffer(Shape{}));
}

// Float16 creation goes through a pixel buffer, which an empty shape cannot produce. A
// default-constructed error compares and hashes equal to this one, so pixelBufferFailed is the
// default case.
TEST(MakeMLMultiArray, Float16WithAnEmptyShapeFailsAsPixelBuffer) {
  try {
    makeMLMultiArray(Shape{}, MLMultiArrayDataType::float16, Half(0.0f));
    FAIL();
  } catch (const MLMultiArrayCreationError& e) {
    EXPECT_EQ(e.errorCase(), MLMultiArrayCreationError::Case::pixelBufferFailed);
    EXPECT_STREQ(e.what(), "Failed to create IOSurface-backed pixel buffer for MLMultiArray");
    EXPECT_EQ(e, MLMultiArrayCreationError());
    EXPECT_EQ(std::hash<MLMultiArrayCreationError>()(e),
              std::hash<MLMultiArrayCreationError>()(MLMultiArrayCreationError()));
  }
}

// The fill value is written only when its type matches the element type: Half into an int32 array
// leaves the zeros untouched.
TEST(MakeMLMultiArray, FillsOnlyWithAValueOfTheElementType) {
  auto mask = makeMLMultiArray(Shape{1, 4}, MLMultiArrayDataType::float16, Half(-10000.0f));
  for (auto h : mask->span<Half>()) EXPECT_EQ(float(h), -10000.0f);
  EXPECT_EQ(mask->shape(), (Shape{1, 4}));

  auto ids = makeMLMultiArray(Shape{3}, MLMultiArrayDataType::int32, std::int32_t{7});
  for (auto v : ids->span<std::int32_t>()) EXPECT_EQ(v, 7);

  auto untouched = makeMLMultiArray(Shape{3}, MLMultiArrayDataType::int32, Half(1.0f));
  for (auto v : untouched->span<std::int32_t>()) EXPECT_EQ(v, 0);

  auto bytes = makeMLMultiArray(Shape{2}, MLMultiArrayDataType::int8, std::int8_t{-3});
  EXPECT_EQ(bytes->span<std::int8_t>()[1], -3);
}

// The second argument is the rank, and the values fill the last dimension: rank 3 gives {1,1,3},
// rank 1 gives {3}, and rank 0 throws. 2^40 does not fit in int32, so it throws too.
TEST(MultiArrayFrom, PutsTheValuesInTheLastDimension) {
  const std::int64_t values[] = {7, 8, 9};
  auto three = multiArrayFrom(values, 3);
  EXPECT_EQ(three->shape(), (Shape{1, 1, 3}));
  EXPECT_EQ(three->dataType(), MLMultiArrayDataType::int32);
  EXPECT_EQ(std::vector<std::int32_t>(three->span<std::int32_t>().begin(),
                                      three->span<std::int32_t>().end()),
            (std::vector<std::int32_t>{7, 8, 9}));
  EXPECT_EQ(multiArrayFrom(values, 1)->shape(), (Shape{3}));
  EXPECT_THROW(multiArrayFrom(values, 0), MLModelError);
  const std::int64_t huge[] = {std::int64_t{1} << 40};
  EXPECT_THROW(multiArrayFrom(huge, 1), MLModelError);
}

// The offset sums index times stride over the shorter of the two lists: 0·100 + 2·10 + 5·1 = 25,
// while with two strides 0·100 + 2·10 = 20. Without strides, the array's own {1,10,10} layout
// gives 25.
TEST(LinearOffset, UsesTheShorterList) {
  MLMultiArray array(Shape{1, 10, 10}, MLMultiArrayDataType::float32);
  const std::int64_t index[] = {0, 2, 5};
  const Shape strides{100, 10, 1};
  const Shape twoStrides{100, 10};
  EXPECT_EQ(linearOffset(array, index, &strides), 25);
  EXPECT_EQ(linearOffset(array, index, &twoStrides), 20);
  EXPECT_EQ(linearOffset(array, index), 25);
}

// The range is half-open, so [3,6) marks 3, 4 and 5. The empty range 4..4 writes nothing, and
// values[4] stays infinite.
TEST(FillLastDimension, WritesOnlyTheRange) {
  auto logits = makeMLMultiArray(Shape{1, 1, 10}, MLMultiArrayDataType::float16, Half(0.0f));
  fillLastDimension(*logits, 3, 6, Half::negativeInfinity());
  auto values = logits->span<Half>();
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(values[i].isInfinite(), i >= 3 && i < 6) << i;
  fillLastDimension(*logits, 4, 4, Half(1.0f));
  EXPECT_TRUE(values[4].isInfinite());
}

// An end past the size of 10, a negative start and a rank-1 array are each refused.
TEST(FillLastDimension, RefusesWhatWouldWriteOutside) {
  auto logits = makeMLMultiArray(Shape{1, 1, 10}, MLMultiArrayDataType::float16, Half(0.0f));
  EXPECT_THROW(fillLastDimension(*logits, 8, 11, Half(1.0f)), MLModelError);
  EXPECT_THROW(fillLastDimension(*logits, -1, 2, Half(1.0f)), MLModelError);
  auto flat = makeMLMultiArray(Shape{10}, MLMultiArrayDataType::float16, Half(0.0f));
  EXPECT_THROW(fillLastDimension(*flat, 0, 2, Half(1.0f)), MLModelError);
}

// Each index list addresses one element. Index 6 is past the six elements, and a float value for a
// float16 array throws here, unlike the silent skip in makeMLMultiArray.
TEST(Fill, WritesEachIndexAndRefusesOthers) {
  auto logits = makeMLMultiArray(Shape{1, 1, 6}, MLMultiArrayDataType::float16, Half(0.0f));
  const std::vector<std::vector<std::int64_t>> indexes = {{0, 0, 1}, {0, 0, 4}};
  fill(*logits, std::span(indexes), Half::negativeInfinity());
  EXPECT_TRUE(logits->span<Half>()[1].isInfinite());
  EXPECT_TRUE(logits->span<Half>()[4].isInfinite());
  EXPECT_EQ(logits->span<Half>()[2].bits(), 0);
  const std::vector<std::vector<std::int64_t>> outside = {{0, 0, 6}};
  EXPECT_THROW(fill(*logits, std::span(outside), Half(1.0f)), MLModelError);
  EXPECT_THROW(fill(*logits, std::span(indexes), 1.0f), MLModelError);
}

// Half values become float, int32 values become int64 with their sign kept, and converting to a
// multi-array keeps int32.
TEST(TensorReading, ConvertsScalars) {
  const Half halves[] = {Half(1.5f), Half(-2.0f)};
  EXPECT_EQ(toFloatArray(MLTensor({2}, halves)), (std::vector<float>{1.5f, -2.0f}));
  const std::int32_t ids[] = {50257, -1};
  EXPECT_EQ(toIntArray(MLTensor({2}, ids)), (std::vector<std::int64_t>{50257, -1}));
  EXPECT_EQ(toMLMultiArray(MLTensor({2}, ids))->dataType(), MLMultiArrayDataType::int32);
}

// Reading floats as integers ends the process with this message rather than throwing.
TEST(TensorReadingDeathTest, IntArrayOfFloatsStops) {
  const float values[] = {1.0f};
  EXPECT_DEATH(toIntArray(MLTensor({1}, values)), "Unsupported scalar type: Float");
}

// A value outside the named units, here 9, falls back to "unknown" and "Unknown".
TEST(ComputeUnits, Texts) {
  struct Case {
    MLComputeUnits units;
    const char* description;
    const char* displayName;
  };
  const Case cases[] = {{MLComputeUnits::cpuOnly, "cpuOnly", "CPU"},
                        {MLComputeUnits::cpuAndGPU, "cpuAndGPU", "GPU"},
                        {MLComputeUnits::all, "all", "All"},
                        {MLComputeUnits::cpuAndNeuralEngine, "cpuAndNeuralEngine", "Neural Engine"},
                        {static_cast<MLComputeUnits>(9), "unknown", "Unknown"}};
  for (const auto& c : cases) {
    EXPECT_EQ(description(c.units), c.description);
    EXPECT_EQ(displayName(c.units), c.displayName);
  }
}

}  // namespace
