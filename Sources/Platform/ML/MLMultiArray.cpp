/*
 * Implements the multi-array. Owned arrays get zeroed, 64-byte-aligned storage and row-major
 * strides. Wrapping arrays use caller memory and strides and keep an owner alive. value and
 * setValue convert every data type to and from double, and converted uses them to copy any layout
 * into a fresh contiguous array. Each array gets an increasing process-wide identifier, and shape
 * and index checks throw MLModelError(invalidInput).
 */
#include "Platform/ML/MLMultiArray.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "Platform/ML/MLModelError.h"
#include "Platform/ML/MLShapedArray.h"

namespace platform::ml {
namespace {

constexpr std::size_t kAlignment = 64;

std::uint64_t nextIdentifier() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

// An empty shape yields a count of 1, a scalar.
std::int64_t checkedCount(std::span<const std::int64_t> shape) {
  std::int64_t count = 1;
  for (auto dimension : shape) {
    if (dimension < 0) {
      throw MLModelError(
          MLModelError::Case::invalidInput,
          "Array shape " + MLMultiArray::shapeText(shape) + " has a negative dimension");
    }
    // Dividing by 64 as well as the dimension keeps count times 64 within int64, so byte sizes for
    // these element types stay representable. A zero dimension skips the check and makes the count
    // 0.
    if (dimension != 0 && count > std::numeric_limits<std::int64_t>::max() / 64 / dimension) {
      throw MLModelError(MLModelError::Case::invalidInput,
                         "Array shape " + MLMultiArray::shapeText(shape) + " is too large");
    }
    count *= dimension;
  }
  return count;
}

std::shared_ptr<void> allocateZeroed(std::size_t bytes) {
  // Rounds up to a multiple of 64, so 100 bytes becomes 128. An empty request still gets 64 bytes,
  // so the pointer is never null.
  const std::size_t rounded = (bytes + kAlignment - 1) / kAlignment * kAlignment;
  void* memory = std::aligned_alloc(kAlignment, rounded == 0 ? kAlignment : rounded);
  if (!memory) throw std::bad_alloc();
  std::memset(memory, 0, rounded == 0 ? kAlignment : rounded);
  // aligned_alloc memory is released with free.
  return std::shared_ptr<void>(memory, [](void* p) { std::free(p); });
}

template <class T>
T saturate(double value) {
  if (std::isnan(value)) return T(0);
  const double rounded = std::nearbyint(value);
  if (rounded <= static_cast<double>(std::numeric_limits<T>::min()))
    return std::numeric_limits<T>::min();
  if (rounded >= static_cast<double>(std::numeric_limits<T>::max()))
    return std::numeric_limits<T>::max();
  return static_cast<T>(rounded);
}

}  // namespace

std::size_t elementSize(MLMultiArrayDataType dataType) {
  switch (dataType) {
    case MLMultiArrayDataType::float16:
      return 2;
    case MLMultiArrayDataType::float32:
      return 4;
    case MLMultiArrayDataType::float64:
      return 8;
    case MLMultiArrayDataType::int32:
      return 4;
    case MLMultiArrayDataType::int8:
      return 1;
  }
  // Reached only for a value outside the enum, giving size 0.
  return 0;
}

std::string_view dataTypeName(MLMultiArrayDataType dataType) {
  switch (dataType) {
    case MLMultiArrayDataType::float16:
      return "float16";
    case MLMultiArrayDataType::float32:
      return "float32";
    case MLMultiArrayDataType::float64:
      return "float64";
    case MLMultiArrayDataType::int32:
      return "int32";
    case MLMultiArrayDataType::int8:
      return "int8";
  }
  return "unknown";
}

MLMultiArrayDataType dataTypeNamed(std::string_view name) {
  for (auto type :
       {MLMultiArrayDataType::float16, MLMultiArrayDataType::float32, MLMultiArrayDataType::float64,
        MLMultiArrayDataType::int32, MLMultiArrayDataType::int8}) {
    // Names must match exactly as dataTypeName writes them, so "Float32" is rejected.
    if (dataTypeName(type) == name) return type;
  }
  throw MLModelError(MLModelError::Case::invalidModel,
                     "Unknown array data type \"" + std::string(name) + "\"");
}

std::vector<std::int64_t> contiguousStrides(std::span<const std::int64_t> shape) {
  std::vector<std::int64_t> strides(shape.size());
  std::int64_t stride = 1;
  // Fills from the last dimension backwards: shape [2, 3, 4] gives strides [12, 4, 1].
  for (std::size_t i = shape.size(); i-- > 0;) {
    strides[i] = stride;
    stride *= shape[i];
  }
  return strides;
}

MLMultiArray::MLMultiArray(std::vector<std::int64_t> shape, MLMultiArrayDataType dataType)
    : shape_(std::move(shape)), dataType_(dataType), identifier_(nextIdentifier()) {
  count_ = checkedCount(shape_);
  strides_ = contiguousStrides(shape_);
  // Even a zero-count array allocates, so data_ of an owned array is never null.
  auto memory = allocateZeroed(static_cast<std::size_t>(count_) * elementSize(dataType_));
  data_ = memory.get();
  owner_ = std::move(memory);
}

MLMultiArray::MLMultiArray(void* data, std::vector<std::int64_t> shape,
                           MLMultiArrayDataType dataType, std::vector<std::int64_t> strides,
                           std::shared_ptr<const void> owner)
    : owner_(std::move(owner)),
      data_(data),
      shape_(std::move(shape)),
      strides_(std::move(strides)),
      dataType_(dataType),
      identifier_(nextIdentifier()) {
  count_ = checkedCount(shape_);
  // Wrapped memory is taken as given; only the number of strides is checked against the shape.
  if (strides_.size() != shape_.size()) {
    throw MLModelError(MLModelError::Case::invalidInput,
                       "Array strides do not match shape " + shapeText(shape_));
  }
}

bool MLMultiArray::isContiguous() const {
  // An empty array, and any dimension of size 1, puts no rule on strides. Shape [3, 1] with
  // strides [1, 99] counts as contiguous.
  if (count_ == 0) return true;
  auto expected = contiguousStrides(shape_);
  for (std::size_t i = 0; i < shape_.size(); ++i) {
    if (shape_[i] != 1 && strides_[i] != expected[i]) return false;
  }
  return true;
}

std::shared_ptr<MLMultiArray> MLMultiArray::clone() const {
  return converted(dataType_);
}

std::shared_ptr<MLMultiArray> MLMultiArray::converted(MLMultiArrayDataType dataType) const {
  auto result = std::make_shared<MLMultiArray>(shape_, dataType);
  if (count_ == 0) return result;
  // Same type and contiguous layout copies the bytes at once; anything else goes element by
  // element through double.
  const bool sameLayout = dataType == dataType_ && isContiguous();
  if (sameLayout) {
    std::memcpy(result->data_, data_, static_cast<std::size_t>(count_) * elementSize(dataType_));
    return result;
  }
  // Walk every multi-index in row-major order.
  std::vector<std::int64_t> index(shape_.size(), 0);
  // index works like an odometer. The last dimension advances first and carries into the one
  // before, so flat counts destination elements in row-major order while source follows the source
  // strides.
  for (std::int64_t flat = 0; flat < count_; ++flat) {
    std::int64_t source = 0;
    for (std::size_t i = 0; i < index.size(); ++i) source += index[i] * strides_[i];
    result->setValue(flat, value(source));
    for (std::size_t i = index.size(); i-- > 0;) {
      if (++index[i] < shape_[i]) break;
      index[i] = 0;
    }
  }
  return result;
}

double MLMultiArray::value(std::int64_t offset) const {
  switch (dataType_) {
    case MLMultiArrayDataType::float16:
      return static_cast<const Half*>(data_)[offset];
    case MLMultiArrayDataType::float32:
      return static_cast<const float*>(data_)[offset];
    case MLMultiArrayDataType::float64:
      return static_cast<const double*>(data_)[offset];
    case MLMultiArrayDataType::int32:
      return static_cast<const std::int32_t*>(data_)[offset];
    case MLMultiArrayDataType::int8:
      return static_cast<const std::int8_t*>(data_)[offset];
  }
  return 0;
}

void MLMultiArray::setValue(std::int64_t offset, double value) {
  switch (dataType_) {
    case MLMultiArrayDataType::float16:
      static_cast<Half*>(data_)[offset] = Half(value);
      break;
    case MLMultiArrayDataType::float32:
      static_cast<float*>(data_)[offset] = static_cast<float>(value);
      break;
    case MLMultiArrayDataType::float64:
      static_cast<double*>(data_)[offset] = value;
      break;
    case MLMultiArrayDataType::int32:
      static_cast<std::int32_t*>(data_)[offset] = saturate<std::int32_t>(value);
      break;
    case MLMultiArrayDataType::int8:
      static_cast<std::int8_t*>(data_)[offset] = saturate<std::int8_t>(value);
      break;
  }
}

// Each component is bounds-checked before use; for shape [2, 3] with contiguous strides, index [1,
// 2] gives offset 5.
std::int64_t MLMultiArray::offset(std::span<const std::int64_t> index) const {
  if (index.size() != shape_.size()) {
    throw MLModelError(
        MLModelError::Case::invalidInput,
        "Index " + shapeText(index) + " does not fit array of shape " + shapeText(shape_));
  }
  std::int64_t result = 0;
  for (std::size_t i = 0; i < index.size(); ++i) {
    if (index[i] < 0 || index[i] >= shape_[i]) {
      throw MLModelError(
          MLModelError::Case::invalidInput,
          "Index " + shapeText(index) + " is outside array of shape " + shapeText(shape_));
    }
    result += index[i] * strides_[i];
  }
  return result;
}

std::string MLMultiArray::shapeText(std::span<const std::int64_t> shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i) text += ", ";
    text += std::to_string(shape[i]);
  }
  return text + "]";
}

void MLMultiArray::checkType(MLMultiArrayDataType expected) const {
  if (expected != dataType_) {
    throw MLModelError(MLModelError::Case::invalidInput,
                       "Array of " + std::string(dataTypeName(dataType_)) + " read as " +
                           std::string(dataTypeName(expected)));
  }
}

void MLMultiArray::checkContiguous() const {
  if (!isContiguous()) {
    throw MLModelError(MLModelError::Case::invalidInput,
                       "Array of shape " + shapeText(shape_) + " is not contiguous");
  }
}

}  // namespace platform::ml

namespace platform::ml::detail {

// Throws unless the shape's element product equals count exactly; a shape with a negative
// dimension can give a negative product, which fails.
void checkScalarCount(const std::vector<std::int64_t>& shape, std::size_t count) {
  std::int64_t expected = 1;
  for (auto d : shape) expected *= d;
  if (expected < 0 || static_cast<std::size_t>(expected) != count) {
    throw MLModelError(MLModelError::Case::invalidInput,
                       "Shaped array of shape " + MLMultiArray::shapeText(shape) + " holds " +
                           std::to_string(count) + " scalars");
  }
}

}  // namespace platform::ml::detail
