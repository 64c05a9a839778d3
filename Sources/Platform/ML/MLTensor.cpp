/*
 * Implements an immutable tensor that keeps float16 and float32 scalars as floats and int32
 * scalars in a separate int vector, chosen by the scalar type. Every operation copies the scalars
 * out, works on them row by row along the last axis, and builds a new tensor through the private
 * constructor. That constructor checks the scalar count against the shape and rounds float16
 * values to half precision. Arithmetic results go through withFloats, so an int32 operand yields
 * float32 while float16 stays float16. Every failure throws MLModelError with the invalidInput
 * case.
 */
#include "Platform/ML/MLTensor.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "Platform/ML/MLModelError.h"

namespace platform::ml {
namespace {

// Every validation failure in this file goes through here, so all of them report invalidInput.
// Being noreturn, it ends whatever path calls it.
[[noreturn]] void invalid(const std::string& what) {
  throw MLModelError(MLModelError::Case::invalidInput, what);
}

// An empty shape gives 1, so a scalar tensor holds one value. Any zero dimension gives 0, e.g. [2,
// 0, 3] → 0.
std::int64_t countOf(const std::vector<std::int64_t>& shape) {
  std::int64_t n = 1;
  for (auto d : shape) n *= d;
  return n;
}

}  // namespace

std::string_view scalarTypeName(MLTensorScalarType type) {
  switch (type) {
    case MLTensorScalarType::float16:
      return "Float16";
    case MLTensorScalarType::float32:
      return "Float";
    case MLTensorScalarType::int32:
      return "Int32";
  }
  // Reached only for a value outside the three enumerators, since each listed case returns.
  return "unknown";
}

MLTensor::MLTensor(std::vector<std::int64_t> shape, MLTensorScalarType type,
                   std::vector<float> floats, std::vector<std::int32_t> ints)
    : shape_(std::move(shape)), type_(type), floats_(std::move(floats)), ints_(std::move(ints)) {
  // The count is taken from the vector that matches the type; the other vector is not checked.
  const auto expected = static_cast<std::size_t>(countOf(shape_));
  const auto given = type_ == MLTensorScalarType::int32 ? ints_.size() : floats_.size();
  if (given != expected) {
    invalid("Tensor of shape " + MLMultiArray::shapeText(shape_) + " given " +
            std::to_string(given) + " scalars");
  }
  // float16 tensors keep their values as floats, but rounded through Half here. Copies, reads and
  // arithmetic results therefore all see binary16 values; e.g. 0.1f becomes about 0.09998.
  if (type_ == MLTensorScalarType::float16) {
    for (auto& f : floats_) f = Half(f);
  }
}

MLTensor::MLTensor(std::vector<std::int64_t> shape, std::span<const float> scalars)
    : MLTensor(std::move(shape), MLTensorScalarType::float32, {scalars.begin(), scalars.end()},
               {}) {}

MLTensor::MLTensor(std::vector<std::int64_t> shape, std::span<const Half> scalars)
    : MLTensor(std::move(shape), MLTensorScalarType::float16, {scalars.begin(), scalars.end()},
               {}) {}

MLTensor::MLTensor(std::vector<std::int64_t> shape, std::span<const std::int32_t> scalars)
    : MLTensor(std::move(shape), MLTensorScalarType::int32, {}, {scalars.begin(), scalars.end()}) {}

MLTensor::MLTensor(const MLMultiArray& array) : shape_(array.shape()) {
  // span<T>() throws for a non-contiguous array, so such an array is first cloned into a row-major
  // copy. A contiguous array is read in place.
  auto contiguous = array.isContiguous() ? nullptr : array.clone();
  const MLMultiArray& source = contiguous ? *contiguous : array;
  switch (source.dataType()) {
    case MLMultiArrayDataType::float16: {
      auto halves = source.span<Half>();
      floats_.assign(halves.begin(), halves.end());
      type_ = MLTensorScalarType::float16;
      break;
    }
    case MLMultiArrayDataType::float32: {
      auto values = source.span<float>();
      floats_.assign(values.begin(), values.end());
      type_ = MLTensorScalarType::float32;
      break;
    }
    case MLMultiArrayDataType::int32: {
      auto values = source.span<std::int32_t>();
      ints_.assign(values.begin(), values.end());
      type_ = MLTensorScalarType::int32;
      break;
    }
    // The tensor has no float64 or int8 type, so arrays of those types throw here.
    default:
      invalid("No tensor of " + std::string(dataTypeName(source.dataType())) + " arrays");
  }
}

std::int64_t MLTensor::scalarCount() const {
  return countOf(shape_);
}

std::int64_t MLTensor::rowLength() const {
  // A scalar (empty shape) has no rows, so every row-wise operation below throws through this
  // check.
  if (shape_.empty()) invalid("A scalar tensor has no last axis");
  return shape_.back();
}

std::vector<float> MLTensor::floatScalars() const {
  // For float16 and float32 this copies the stored floats as they are. int32 values are widened to
  // float, which is exact up to 2^24 in magnitude.
  if (type_ != MLTensorScalarType::int32) return floats_;
  return {ints_.begin(), ints_.end()};
}

std::span<const std::int32_t> MLTensor::int32Scalars() const {
  if (type_ != MLTensorScalarType::int32)
    invalid("Tensor of " + std::string(scalarTypeName(type_)) + " read as Int32");
  return ints_;
}

std::shared_ptr<MLMultiArray> MLTensor::toMLMultiArray() const {
  switch (type_) {
    case MLTensorScalarType::float16: {
      auto array = std::make_shared<MLMultiArray>(shape_, MLMultiArrayDataType::float16);
      // The stored floats were already half-rounded by the constructor, so this conversion loses
      // nothing more.
      std::transform(floats_.begin(), floats_.end(), array->data<Half>(),
                     [](float f) { return Half(f); });
      return array;
    }
    case MLTensorScalarType::float32: {
      auto array = std::make_shared<MLMultiArray>(shape_, MLMultiArrayDataType::float32);
      std::copy(floats_.begin(), floats_.end(), array->data<float>());
      return array;
    }
    // int32 leaves the switch and is handled after it, which also gives every path a return.
    case MLTensorScalarType::int32:
      break;
  }
  auto array = std::make_shared<MLMultiArray>(shape_, MLMultiArrayDataType::int32);
  std::copy(ints_.begin(), ints_.end(), array->data<std::int32_t>());
  return array;
}

MLTensor MLTensor::cast(MLTensorScalarType type) const {
  if (type == MLTensorScalarType::int32) {
    if (type_ == MLTensorScalarType::int32) return *this;
    // Float to int32 uses static_cast, which truncates toward zero: 2.9 → 2 and -2.9 → -2.
    std::vector<std::int32_t> ints(floats_.size());
    std::transform(floats_.begin(), floats_.end(), ints.begin(),
                   [](float f) { return static_cast<std::int32_t>(f); });
    return MLTensor(shape_, type, {}, std::move(ints));
  }
  // A cast to a float type goes through the constructor, which rounds again when the target is
  // float16. int32 sources are widened first.
  return MLTensor(shape_, type, floatScalars(), {});
}

MLTensor MLTensor::reshaped(std::vector<std::int64_t> shape) const {
  if (countOf(shape) != scalarCount()) {
    invalid("Cannot reshape " + MLMultiArray::shapeText(shape_) + " to " +
            MLMultiArray::shapeText(shape));
  }
  // Both vectors are copied unchanged, so the row-major order stays and only the row boundaries
  // move. For example, [2,3] → [3,2] regroups a..f as [a,b],[c,d],[e,f].
  return MLTensor(std::move(shape), type_, floats_, ints_);
}

MLTensor MLTensor::withFloats(std::vector<std::int64_t> shape, std::vector<float> floats) const {
  // Results take float32 when this tensor is int32 and otherwise keep float16 or float32; the
  // constructor rounds the float16 case.
  const auto type = type_ == MLTensorScalarType::int32 ? MLTensorScalarType::float32 : type_;
  return MLTensor(std::move(shape), type, std::move(floats), {});
}

MLTensor MLTensor::operator/(float divisor) const {
  auto values = floatScalars();
  for (auto& v : values) v /= divisor;
  return withFloats(shape_, std::move(values));
}

MLTensor MLTensor::operator*(float factor) const {
  auto values = floatScalars();
  for (auto& v : values) v *= factor;
  return withFloats(shape_, std::move(values));
}

MLTensor MLTensor::operator+(const MLTensor& other) const {
  // There is no broadcasting, so shapes must match exactly. The other tensor is read as floats
  // whatever its type, and the result takes this tensor's type.
  if (other.shape_ != shape_) {
    invalid("Cannot add " + MLMultiArray::shapeText(other.shape_) + " to " +
            MLMultiArray::shapeText(shape_));
  }
  auto values = floatScalars();
  const auto others = other.floatScalars();
  for (std::size_t i = 0; i < values.size(); ++i) values[i] += others[i];
  return withFloats(shape_, std::move(values));
}

MLTensor MLTensor::log() const {
  auto values = floatScalars();
  // std::log gives -infinity for 0 and NaN for negatives; both pass into the result.
  for (auto& v : values) v = std::log(v);
  return withFloats(shape_, std::move(values));
}

MLTensor MLTensor::isLess(float threshold) const {
  auto values = floatScalars();
  // NaN compares false with everything, so a NaN scalar yields 0.
  for (auto& v : values) v = v < threshold ? 1.0f : 0.0f;
  return withFloats(shape_, std::move(values));
}

MLTensor MLTensor::softmax() const {
  const auto n = static_cast<std::size_t>(rowLength());
  auto values = floatScalars();
  // The n guard prevents an endless loop when the last axis is 0, since row would never advance.
  // Such a tensor comes back with its values as they were.
  for (std::size_t row = 0; n && row < values.size(); row += n) {
    const auto begin = values.begin() + static_cast<std::ptrdiff_t>(row);
    const auto end = begin + static_cast<std::ptrdiff_t>(n);
    // Subtracting the row maximum keeps exp from overflowing: [1000, 1001] becomes exp(-1) and
    // exp(0), giving about 0.269 and 0.731.
    const float maximum = *std::max_element(begin, end);
    double sum = 0;
    // With an infinite maximum, the maximum minus itself would be NaN, so scalars equal to it
    // count as 1. Thus [+inf, 0] gives [1, 0], and an all -inf row gives equal shares such as
    // [0.5, 0.5].
    for (auto it = begin; it != end; ++it) {
      *it = std::isinf(maximum) && *it == maximum ? 1.0f : std::exp(*it - maximum);
      sum += *it;
    }
    for (auto it = begin; it != end; ++it) *it = static_cast<float>(*it / sum);
  }
  return withFloats(shape_, std::move(values));
}

MLTensor MLTensor::sum() const {
  const auto n = static_cast<std::size_t>(rowLength());
  // The last axis is removed: shape [2,3] holding 1..6 gives shape [2] holding [6, 15]. A rank-1
  // input gives a scalar with an empty shape and one value.
  std::vector<std::int64_t> shape(shape_.begin(), shape_.end() - 1);
  const auto values = floatScalars();
  std::vector<float> sums(static_cast<std::size_t>(countOf(shape)), 0.0f);
  // When the last axis is 0, the inner loop never runs, so each row sums to 0.
  for (std::size_t row = 0; row < sums.size(); ++row)
    for (std::size_t i = 0; i < n; ++i) sums[row] += values[row * n + i];
  return withFloats(std::move(shape), std::move(sums));
}

MLTensor MLTensor::cumulativeSum() const {
  const auto n = static_cast<std::size_t>(rowLength());
  auto values = floatScalars();
  // The n guard again avoids an endless loop on an empty axis. Each row accumulates left to right
  // without carrying into the next: [1,2,3] → [1,3,6].
  for (std::size_t row = 0; n && row < values.size(); row += n) {
    for (std::size_t i = 1; i < n; ++i) values[row + i] = values[row + i - 1] + values[row + i];
  }
  return withFloats(shape_, std::move(values));
}

MLTensor MLTensor::argmax() const {
  const auto n = static_cast<std::size_t>(rowLength());
  // An empty last axis has no index to return, so it throws rather than report 0.
  if (n == 0) invalid("argmax of an empty axis");
  const auto values = floatScalars();
  std::vector<std::int32_t> indices;
  for (std::size_t row = 0; row < values.size(); row += n) {
    std::size_t best = 0;
    // [NaN, 2, 5, 5] gives 2: the NaN at 0 is replaced at once, 5 beats 2, and the second 5 does
    // not beat the first.
    for (std::size_t i = 1; i < n; ++i) {
      // NaN never wins; the first of equal maxima does.
      if (values[row + i] > values[row + best] || std::isnan(values[row + best])) best = i;
    }
    indices.push_back(static_cast<std::int32_t>(best));
  }
  // Shape [2, 4] gives an int32 tensor of shape [2].
  return MLTensor(std::vector<std::int64_t>(shape_.begin(), shape_.end() - 1),
                  MLTensorScalarType::int32, {}, std::move(indices));
}

std::pair<MLTensor, MLTensor> MLTensor::topK(std::int64_t k) const {
  const auto n = rowLength();
  // k must lie in 1...n, so 0 or a value above the row length throws.
  if (k < 1 || k > n)
    invalid("topK of " + std::to_string(k) + " from an axis of " + std::to_string(n));
  const auto values = floatScalars();
  std::vector<float> topValues;
  std::vector<std::int32_t> topIndices;
  std::vector<std::int32_t> order(static_cast<std::size_t>(n));
  for (std::size_t row = 0; row < values.size(); row += static_cast<std::size_t>(n)) {
    // order is shared by all rows and reset to 0..n-1 at the start of each.
    std::iota(order.begin(), order.end(), 0);
    // Only the first k places get sorted, by larger value and then lower index. For a row
    // [3,7,7,1] with k = 2, this yields indices [1,2] and values [7,7].
    std::partial_sort(order.begin(), order.begin() + k, order.end(),
                      [&](std::int32_t a, std::int32_t b) {
                        const float va = values[row + a], vb = values[row + b];
                        return va > vb || (va == vb && a < b);
                      });
    for (std::int64_t i = 0; i < k; ++i) {
      topIndices.push_back(order[static_cast<std::size_t>(i)]);
      topValues.push_back(
          values[row + static_cast<std::size_t>(order[static_cast<std::size_t>(i)])]);
    }
  }
  auto shape = shape_;
  // Both results keep the leading dimensions with the last one set to k. The values take this
  // tensor's float type, and the indices are int32.
  shape.back() = k;
  return {withFloats(shape, std::move(topValues)),
          MLTensor(shape, MLTensorScalarType::int32, {}, std::move(topIndices))};
}

MLTensor MLTensor::argsort() const {
  const auto n = static_cast<std::size_t>(rowLength());
  const auto values = floatScalars();
  std::vector<std::int32_t> indices;
  std::vector<std::int32_t> order(n);
  // The n guard lets an empty last axis give an empty int32 result of the same shape.
  for (std::size_t row = 0; n && row < values.size(); row += n) {
    std::iota(order.begin(), order.end(), 0);
    // stable_sort keeps equal values in their original order: [3,1,3] gives [1,0,2].
    std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
      return values[row + a] < values[row + b];
    });
    indices.insert(indices.end(), order.begin(), order.end());
  }
  return MLTensor(shape_, MLTensorScalarType::int32, {}, std::move(indices));
}

MLTensor MLTensor::gathering(const MLTensor& indices) const {
  const auto n = rowLength();
  // indices must be int32, because int32Scalars throws for any other type before the shapes are
  // compared.
  const auto ids = indices.int32Scalars();
  // Ranks must match, and every dimension but the last must be equal. The last may differ, giving
  // m picks per row.
  if (indices.shape_.size() != shape_.size() ||
      !std::equal(shape_.begin(), shape_.end() - 1, indices.shape_.begin())) {
    invalid("Cannot gather " + MLMultiArray::shapeText(indices.shape_) + " from " +
            MLMultiArray::shapeText(shape_));
  }
  const auto m = static_cast<std::size_t>(indices.shape_.back());
  std::vector<float> floats;
  std::vector<std::int32_t> ints;
  for (std::size_t j = 0; j < ids.size(); ++j) {
    // Each index is checked against the row length, so a negative or too-large index throws.
    if (ids[j] < 0 || ids[j] >= n)
      invalid("Gather index " + std::to_string(ids[j]) + " outside an axis of " +
              std::to_string(n));
    // j / m is the row of pick j and ids[j] the position within it. For self shape [2,5] and
    // indices [2,2] holding [4,0,1,1], j = 2 reads source 1*5+1 = 6.
    const auto source = static_cast<std::size_t>(j / m * static_cast<std::size_t>(n) +
                                                 static_cast<std::size_t>(ids[j]));
    if (type_ == MLTensorScalarType::int32)
      ints.push_back(ints_[source]);
    else
      floats.push_back(floats_[source]);
  }
  // The result has the indices' shape and this tensor's type; only the vector for that type is
  // filled.
  return MLTensor(indices.shape_, type_, std::move(floats), std::move(ints));
}

}  // namespace platform::ml
