/*
 * Builds and fills model input arrays. Float16 arrays get a zeroed, 64-byte-aligned buffer from
 * pixelBuffer, and the MLMultiArray keeps that buffer's shared owner. Other data types are
 * allocated by the platform. The index helpers check shapes and ranges and throw MLModelError with
 * invalidInput for bad requests.
 */
#include "MorvaneCore/MLMultiArrayExtensions.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "Platform/ML/MLModelError.h"

namespace morvane {
namespace {

using platform::ml::MLModelError;

// Every caller-side mistake in this file is reported as invalidInput with a readable message.
[[noreturn]] void refuse(const std::string& what) {
  throw MLModelError(MLModelError::Case::invalidInput, what);
}

}  // namespace

std::optional<PixelBuffer> pixelBuffer(std::span<const std::int64_t> shape) {
  if (shape.empty()) return std::nullopt;
  PixelBuffer buffer;
  // The last dimension becomes the row width and the product of the others the row count; for
  // example, [1, 3, 80] gives width 80 and height 3.
  buffer.width = shape.back();
  buffer.height = 1;
  for (std::size_t i = 0; i + 1 < shape.size(); ++i) {
    if (shape[i] < 0) return std::nullopt;
    // Dividing before multiplying keeps height times the next dimension within int32 range; a zero
    // dimension skips the check and makes the height 0.
    if (shape[i] != 0 && buffer.height > std::numeric_limits<std::int32_t>::max() / shape[i])
      return std::nullopt;
    buffer.height *= shape[i];
  }
  // The same guard applies to the whole element count, so width * height fits in int32; a negative
  // width is refused.
  if (buffer.width < 0 ||
      (buffer.width != 0 &&
       buffer.height > std::numeric_limits<std::int32_t>::max() / buffer.width)) {
    return std::nullopt;
  }
  const auto bytes = static_cast<std::size_t>(buffer.width * buffer.height) * sizeof(Half);
  // Rounds the byte count up to a multiple of 64, which aligned_alloc requires, and adds 64 spare
  // bytes; for example, 480 bytes become 512 + 64 = 576.
  const std::size_t rounded = (bytes + 63) / 64 * 64 + 64;
  void* memory = std::aligned_alloc(64, rounded);
  if (!memory) return std::nullopt;
  // The whole block is zeroed, padding included, so every new float16 array starts at 0.
  std::memset(memory, 0, rounded);
  // free matches aligned_alloc, and the shared owner lets the memory outlive this buffer value.
  buffer.memory = std::shared_ptr<void>(memory, [](void* p) { std::free(p); });
  return buffer;
}

std::shared_ptr<MLMultiArray> detail::makeFloat16(std::span<const std::int64_t> shape) {
  auto buffer = pixelBuffer(shape);
  if (!buffer) throw MLMultiArrayCreationError();
  std::vector<std::int64_t> dimensions(shape.begin(), shape.end());
  auto strides = platform::ml::contiguousStrides(dimensions);
  // The array views the raw memory and also holds the shared owner, so the buffer lives exactly as
  // long as the array.
  return std::make_shared<MLMultiArray>(buffer->memory.get(), std::move(dimensions),
                                        MLMultiArrayDataType::float16, std::move(strides),
                                        buffer->memory);
}

std::shared_ptr<MLMultiArray> multiArrayFrom(std::span<const std::int64_t> values,
                                             std::int64_t dims) {
  if (dims < 1) refuse("An array needs at least one dimension");
  std::vector<std::int64_t> shape(static_cast<std::size_t>(dims), 1);
  // For example, 5 values with dims 3 give the shape [1, 1, 5].
  shape.back() = static_cast<std::int64_t>(values.size());
  auto array = std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::int32);
  auto elements = array->span<std::int32_t>();
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Values are checked one at a time while being written, so a bad value throws partway through
    // and the array is dropped.
    if (values[i] < std::numeric_limits<std::int32_t>::min() ||
        values[i] > std::numeric_limits<std::int32_t>::max()) {
      refuse("Value " + std::to_string(values[i]) + " does not fit in 32 bits");
    }
    elements[i] = static_cast<std::int32_t>(values[i]);
  }
  return array;
}

std::int64_t linearOffset(const MLMultiArray& array, std::span<const std::int64_t> index,
                          const std::vector<std::int64_t>* strides) {
  const auto& used = strides ? *strides : array.strides();
  std::int64_t offset = 0;
  // Index entries or strides beyond the shorter list are ignored, and no bounds are checked.
  for (std::size_t i = 0; i < std::min(index.size(), used.size()); ++i)
    offset += index[i] * used[i];
  return offset;
}

void fillLastDimension(MLMultiArray& array, std::int64_t begin, std::int64_t end, Half value) {
  const auto& shape = array.shape();
  if (shape.size() != 3 || shape[0] != 1 || shape[1] != 1) {
    refuse("fillLastDimension needs a [1, 1, n] array, not " + MLMultiArray::shapeText(shape));
  }
  // The range is half-open: begin == end writes nothing, and end == n is allowed.
  if (begin < 0 || end > shape[2] || begin > end) {
    refuse("Range " + std::to_string(begin) + "..<" + std::to_string(end) + " is outside 0..<" +
           std::to_string(shape[2]));
  }
  Half* data = array.data<Half>();
  const auto stride = array.strides()[2];
  // Steps by the last dimension's stride, so arrays with non-unit strides are written at the right
  // places.
  for (auto i = begin; i < end; ++i) data[i * stride] = value;
}

}  // namespace morvane
