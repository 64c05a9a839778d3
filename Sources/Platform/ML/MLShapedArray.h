// A shape with its scalars in row-major order: a typed copy of an array's contents.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/ML/MLMultiArray.h"

namespace platform::ml {

template <class T>
struct MLShapedArray {
  static_assert(isElementType<T>);
  std::vector<std::int64_t> shape;
  std::vector<T> scalars;

  // Copies the array's elements, converted to T (rounding to nearest, integers saturating).
  static MLShapedArray from(const MLMultiArray& array) {
    auto source =
        array.dataType() == dataTypeOf<T>() ? array.clone() : array.converted(dataTypeOf<T>());
    auto elements = source->template span<T>();
    return {array.shape(), {elements.begin(), elements.end()}};
  }

  // A new array holding a copy of the scalars. Throws MLModelError(invalidInput) when the count
  // of scalars does not match the shape.
  std::shared_ptr<MLMultiArray> toMLMultiArray() const;
};

namespace detail {
void checkScalarCount(const std::vector<std::int64_t>& shape, std::size_t count);
}

template <class T>
std::shared_ptr<MLMultiArray> MLShapedArray<T>::toMLMultiArray() const {
  detail::checkScalarCount(shape, scalars.size());
  auto array = std::make_shared<MLMultiArray>(shape, dataTypeOf<T>());
  std::copy(scalars.begin(), scalars.end(), array->template data<T>());
  return array;
}

}  // namespace platform::ml
