// Creating, addressing and filling the arrays that the speech code feeds to its models.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "MorvaneCore/MLMultiArrayCreationError.h"
#include "Platform/ML/MLMultiArray.h"

namespace morvane {

using platform::ml::Half;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// The 16-bit image-like buffer behind a float16 array: `width` = the last dimension, `height` =
// the product of the others, rows packed one after another in 64-byte aligned memory.
struct PixelBuffer {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::shared_ptr<void> memory;
};

// A zeroed buffer for a float16 array of `shape`; absent for an empty shape or one too large.
std::optional<PixelBuffer> pixelBuffer(std::span<const std::int64_t> shape);

// A new array; float16 arrays are made over pixelBuffer(shape) and fail with
// MLMultiArrayCreationError when it is absent. Every element is set to `initialValue` only when
// its type is the data type's element type (Half, float, double, int32_t, int8_t); any other value
// leaves the array zeroed. Other creation failures are the runtime's MLModelError.
template <class Value>
std::shared_ptr<MLMultiArray> makeMLMultiArray(std::span<const std::int64_t> shape,
                                               MLMultiArrayDataType dataType,
                                               const Value& initialValue);

// An int32 array of shape [1, ..., 1, values.size()] with `dims` entries (dims 1 gives [n]),
// holding the values in order. `dims` must be at least 1 and the values must fit in 32 bits.
std::shared_ptr<MLMultiArray> multiArrayFrom(std::span<const std::int64_t> values,
                                             std::int64_t dims);

// Sum of index[i] * strides[i] over the shorter of the two; no strides means the array's own.
std::int64_t linearOffset(const MLMultiArray& array, std::span<const std::int64_t> index,
                          const std::vector<std::int64_t>* strides = nullptr);

// Writes `value` at positions [begin, end) of the last dimension of a float16 [1, 1, n] array.
// Throws platform::ml::MLModelError for another shape or type, or a range outside 0..<n.
void fillLastDimension(MLMultiArray& array, std::int64_t begin, std::int64_t end, Half value);

// Writes `value` at every index. Throws platform::ml::MLModelError when T is not the array's
// element type or an index lies outside the array.
template <class T>
void fill(MLMultiArray& array, std::span<const std::vector<std::int64_t>> indexes, T value) {
  T* data = array.data<T>();
  for (const auto& index : indexes) data[array.offset(index)] = value;
}

namespace detail {
std::shared_ptr<MLMultiArray> makeFloat16(std::span<const std::int64_t> shape);
}  // namespace detail

template <class Value>
std::shared_ptr<MLMultiArray> makeMLMultiArray(std::span<const std::int64_t> shape,
                                               MLMultiArrayDataType dataType,
                                               const Value& initialValue) {
  auto array = dataType == MLMultiArrayDataType::float16
                   ? detail::makeFloat16(shape)
                   : std::make_shared<MLMultiArray>(
                         std::vector<std::int64_t>(shape.begin(), shape.end()), dataType);
  if constexpr (platform::ml::isElementType<Value>) {
    if (platform::ml::dataTypeOf<Value>() == dataType) {
      auto elements = array->template span<Value>();
      std::fill(elements.begin(), elements.end(), initialValue);
    }
  }
  return array;
}

}  // namespace morvane
