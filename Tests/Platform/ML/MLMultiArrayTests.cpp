/*
 * Checks MLMultiArray. Covers the layout and zero fill of new arrays, the data types' raw values,
 * sizes and names, borrowed strided views and their copies, rounding and saturating conversion,
 * errors for bad shapes and access, and the empty shape as one scalar.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "Platform/ML/MLModelError.h"
#include "Platform/ML/MLMultiArray.h"

using namespace platform::ml;

namespace {

TEST(MLMultiArray, NewArraysAreZeroedAlignedAndRowMajor) {
  MLMultiArray array({2, 3, 4}, MLMultiArrayDataType::float16);
  // Row-major strides for {2, 3, 4} are {3 * 4, 4, 1}, so index {1, 2, 3} lands at 12 + 8 + 3 =
  // 23, the last of the 24 elements.
  EXPECT_EQ(array.strides(), (std::vector<std::int64_t>{12, 4, 1}));
  EXPECT_EQ(array.count(), 24);
  EXPECT_TRUE(array.isContiguous());
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array.dataPointer()) % 64, 0u);
  for (auto h : array.span<Half>()) EXPECT_EQ(h.bits(), 0);
  const std::int64_t index[] = {1, 2, 3};
  EXPECT_EQ(array.offset(index), 23);
}

TEST(MLMultiArray, EveryDataTypeHasItsRawValueAndSize) {
  struct Case {
    MLMultiArrayDataType type;
    std::int32_t raw;
    std::size_t size;
    const char* name;
  };
  // Pins each enumerator's raw value and checks that dataTypeNamed inverts dataTypeName. An
  // unknown name throws.
  const Case cases[] = {{MLMultiArrayDataType::float16, 0x10010, 2, "float16"},
                        {MLMultiArrayDataType::float32, 0x10020, 4, "float32"},
                        {MLMultiArrayDataType::float64, 0x10040, 8, "float64"},
                        {MLMultiArrayDataType::int32, 0x20020, 4, "int32"},
                        {MLMultiArrayDataType::int8, 0x20008, 1, "int8"}};
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<std::int32_t>(c.type), c.raw);
    EXPECT_EQ(elementSize(c.type), c.size);
    EXPECT_EQ(dataTypeName(c.type), c.name);
    EXPECT_EQ(dataTypeNamed(c.name), c.type);
  }
  EXPECT_THROW(dataTypeNamed("float8"), MLModelError);
}

TEST(MLMultiArray, BorrowedStridedArrayCopiesInIndexOrder) {
  // A 2 x 3 view over the first three columns of a 2 x 4 buffer.
  auto buffer =
      std::make_shared<std::vector<float>>(std::vector<float>{0, 1, 2, 99, 10, 11, 12, 99});
  // Strides {4, 1} skip the 99 at the end of each row, and buffer is passed as the owner of the
  // borrowed memory. Index {1, 2} is offset 4 + 2 = 6, which holds 12.
  MLMultiArray view(buffer->data(), {2, 3}, MLMultiArrayDataType::float32, {4, 1}, buffer);
  EXPECT_FALSE(view.isContiguous());
  // span needs contiguous data, so a strided view throws.
  EXPECT_THROW(view.span<float>(), MLModelError);
  const std::int64_t index[] = {1, 2};
  EXPECT_EQ(view.value(view.offset(index)), 12.0);

  // clone gathers the elements in index order into a new contiguous array with its own identifier.
  auto copy = view.clone();
  EXPECT_TRUE(copy->isContiguous());
  auto values = copy->span<float>();
  EXPECT_EQ(std::vector<float>(values.begin(), values.end()),
            (std::vector<float>{0, 1, 2, 10, 11, 12}));
  EXPECT_NE(copy->identifier(), view.identifier());
}

TEST(MLMultiArray, ConversionRoundsAndSaturates) {
  MLMultiArray source({5}, MLMultiArrayDataType::float64);
  const double values[] = {2.5, -3.5, 1e12, -1e12, 70000.0};
  for (int i = 0; i < 5; ++i) source.setValue(i, values[i]);

  // Halfway values go to the even neighbour, so 2.5 becomes 2 and -3.5 becomes -4. Values outside
  // the int32 range clamp to its limits.
  auto intArray = source.converted(MLMultiArrayDataType::int32);
  auto ints = intArray->span<std::int32_t>();
  EXPECT_EQ(std::vector<std::int32_t>(ints.begin(), ints.end()),
            (std::vector<std::int32_t>{2, -4, std::numeric_limits<std::int32_t>::max(),
                                       std::numeric_limits<std::int32_t>::min(), 70000}));
  // int8 clamps to 127 and -128. In float16, 70000 lies beyond the largest finite value and
  // becomes infinity.
  auto byteArray = source.converted(MLMultiArrayDataType::int8);
  auto bytes = byteArray->span<std::int8_t>();
  EXPECT_EQ(bytes[2], 127);
  EXPECT_EQ(bytes[3], -128);
  auto halfArray = source.converted(MLMultiArrayDataType::float16);
  auto halves = halfArray->span<Half>();
  EXPECT_EQ(halves[0].bits(), 0x4100);
  EXPECT_TRUE(halves[4].isInfinite());
}

TEST(MLMultiArray, BadRequestsAreErrorsNotCrashes) {
  // A negative dimension is refused, and so is a count of 2^90 elements, which std::int64_t cannot
  // hold.
  EXPECT_THROW(MLMultiArray({2, -1}, MLMultiArrayDataType::float32), MLModelError);
  EXPECT_THROW(MLMultiArray({1 << 30, 1 << 30, 1 << 30}, MLMultiArrayDataType::float32),
               MLModelError);
  MLMultiArray array({2, 2}, MLMultiArrayDataType::int32);
  // Typed access must match the stored type, and an index needs one in-range entry for each
  // dimension.
  EXPECT_THROW(array.data<float>(), MLModelError);
  const std::int64_t outside[] = {2, 0};
  EXPECT_THROW(array.offset(outside), MLModelError);
  const std::int64_t tooShort[] = {1};
  EXPECT_THROW(array.offset(tooShort), MLModelError);
}

TEST(MLMultiArray, EmptyShapeIsOneScalar) {
  // The empty product of dimensions is 1, so shape {} holds one element.
  MLMultiArray scalar({}, MLMultiArrayDataType::float32);
  EXPECT_EQ(scalar.count(), 1);
  scalar.setValue(0, 4.0);
  EXPECT_EQ(scalar.value(0), 4.0);
  EXPECT_EQ(MLMultiArray::shapeText(std::vector<std::int64_t>{1, 80, 1, 3000}), "[1, 80, 1, 3000]");
}

}  // namespace
