// Multi-dimensional arrays of numbers: the values fed to and read from models.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Platform/ML/Half.h"

namespace platform::ml {

// Element types by their raw values.
enum class MLMultiArrayDataType : std::int32_t {
  float16 = 0x10010,
  float32 = 0x10020,
  float64 = 0x10040,
  int32 = 0x20020,
  int8 = 0x20008,
};

// Bytes per element.
std::size_t elementSize(MLMultiArrayDataType dataType);
// "float16", "float32", "float64", "int32", "int8".
std::string_view dataTypeName(MLMultiArrayDataType dataType);
// The type with that name; throws MLModelError(invalidModel) for any other text.
MLMultiArrayDataType dataTypeNamed(std::string_view name);

template <class T>
constexpr bool isElementType =
    std::is_same_v<T, Half> || std::is_same_v<T, float> || std::is_same_v<T, double> ||
    std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int8_t>;

// The data type whose elements are of C++ type T.
template <class T>
constexpr MLMultiArrayDataType dataTypeOf() {
  static_assert(isElementType<T>);
  if constexpr (std::is_same_v<T, Half>)
    return MLMultiArrayDataType::float16;
  else if constexpr (std::is_same_v<T, float>)
    return MLMultiArrayDataType::float32;
  else if constexpr (std::is_same_v<T, double>)
    return MLMultiArrayDataType::float64;
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return MLMultiArrayDataType::int32;
  else
    return MLMultiArrayDataType::int8;
}

// Row-major strides (in elements) of a shape.
std::vector<std::int64_t> contiguousStrides(std::span<const std::int64_t> shape);

// An array of numbers with a shape and strides (in elements). Its memory is either its own
// (zeroed, 64-byte aligned, row-major) or borrowed from an owner it keeps alive. Arrays are
// passed around as std::shared_ptr so that inputs and outputs hand over the very array;
// copying is explicit (clone()).
class MLMultiArray {
 public:
  // A new zero-filled, row-major array. Throws MLModelError(invalidInput) for a negative
  // dimension or a size that overflows.
  MLMultiArray(std::vector<std::int64_t> shape, MLMultiArrayDataType dataType);

  // An array over memory owned by `owner` (kept alive as long as this array lives).
  MLMultiArray(void* data, std::vector<std::int64_t> shape, MLMultiArrayDataType dataType,
               std::vector<std::int64_t> strides, std::shared_ptr<const void> owner);

  MLMultiArray(const MLMultiArray&) = delete;
  MLMultiArray& operator=(const MLMultiArray&) = delete;

  // A new row-major array holding a copy of the elements.
  std::shared_ptr<MLMultiArray> clone() const;
  // A new row-major array of another data type (rounding to nearest, integers saturating).
  std::shared_ptr<MLMultiArray> converted(MLMultiArrayDataType dataType) const;

  const std::vector<std::int64_t>& shape() const { return shape_; }
  const std::vector<std::int64_t>& strides() const { return strides_; }
  MLMultiArrayDataType dataType() const { return dataType_; }
  // Number of elements (the product of the shape).
  std::int64_t count() const { return count_; }
  bool isContiguous() const;

  void* dataPointer() { return data_; }
  const void* dataPointer() const { return data_; }

  // The elements as T, from the data pointer; throws MLModelError(invalidInput) when T is
  // not the array's type. Only meaningful for contiguous arrays beyond the first element.
  template <class T>
  T* data() {
    checkType(dataTypeOf<T>());
    return static_cast<T*>(data_);
  }
  template <class T>
  const T* data() const {
    checkType(dataTypeOf<T>());
    return static_cast<const T*>(data_);
  }
  // All elements of a contiguous array as a span; throws when not contiguous or of another type.
  template <class T>
  std::span<T> span() {
    checkContiguous();
    return {data<T>(), static_cast<std::size_t>(count_)};
  }
  template <class T>
  std::span<const T> span() const {
    checkContiguous();
    return {data<T>(), static_cast<std::size_t>(count_)};
  }

  // Element at `offset` elements from the data pointer, read as or written from a double.
  double value(std::int64_t offset) const;
  void setValue(std::int64_t offset, double value);

  // Element offset of a multi-index (one entry per dimension; checked against the shape).
  std::int64_t offset(std::span<const std::int64_t> index) const;

  // Unique for every array made in this process; lets a network recognise an input it has
  // already derived values from.
  std::uint64_t identifier() const { return identifier_; }

  // "[1, 80, 1, 3000]".
  static std::string shapeText(std::span<const std::int64_t> shape);

 private:
  void checkType(MLMultiArrayDataType expected) const;
  void checkContiguous() const;

  std::shared_ptr<const void> owner_;
  void* data_ = nullptr;
  std::vector<std::int64_t> shape_;
  std::vector<std::int64_t> strides_;
  MLMultiArrayDataType dataType_;
  std::int64_t count_ = 0;
  std::uint64_t identifier_ = 0;
};

}  // namespace platform::ml
