/*
 * Gives token-indexed access to a float16 [1, 1, vocabulary] logits array. The constructor
 * validates the type and shape, then keeps the raw data pointer, the stride of the last axis and
 * the vocabulary size. suppress writes negative infinity into the array itself, which is how the
 * logits filters edit scores in place. read converts the scores to floats for the samplers. The
 * view owns nothing.
 */
#include "Telvari/Core/Text/LogitsVector.h"

#include <algorithm>

#include "Platform/ML/Kernels/VectorMath.h"
#include "Telvari/Utilities/WhisperError.h"

namespace telvari {

using platform::ml::Half;
using platform::ml::MLMultiArrayDataType;

namespace {

void checkShape(const platform::ml::MLMultiArray& logits) {
  const auto& shape = logits.shape();
  // Both the data type and every leading dimension are checked, so a batch or sequence axis larger
  // than 1 is refused along with a wrong type.
  if (logits.dataType() != MLMultiArrayDataType::float16 || shape.size() != 3 || shape[0] != 1 ||
      shape[1] != 1) {
    throw WhisperError(WhisperError::Case::decodingLogitsFailed,
                       "Logits must be float16 [1, 1, vocabulary], not " +
                           std::string(platform::ml::dataTypeName(logits.dataType())) + " " +
                           platform::ml::MLMultiArray::shapeText(shape));
  }
}

}  // namespace

LogitsVector::LogitsVector(platform::ml::MLMultiArray& logits) {
  checkShape(logits);
  const auto& shape = logits.shape();
  data_ = static_cast<Half*>(logits.dataPointer());
  // Element t lives at t * stride_, which also covers arrays whose last axis is not contiguous.
  stride_ = logits.strides()[2];
  size_ = shape[2];
}

void LogitsVector::suppress(std::int64_t token) {
  if (token >= 0 && token < size_) data_[token * stride_] = Half::negativeInfinity();
}

void LogitsVector::suppress(std::int64_t begin, std::int64_t end) {
  // Clipping makes an out-of-range span harmless: begin -3 and end 10 over size 5 writes ids 0 to
  // 4, and begin 7 with end 10 writes nothing.
  begin = std::max<std::int64_t>(begin, 0);
  end = std::min(end, size_);
  for (auto t = begin; t < end; ++t) data_[t * stride_] = Half::negativeInfinity();
}

void LogitsVector::read(std::vector<float>& out) const {
  out.resize(static_cast<std::size_t>(size_));
  // The contiguous case converts all half-precision bit patterns in one bulk call; strided arrays
  // fall back to one element at a time.
  if (stride_ == 1) {
    platform::ml::kernels::halfToFloat(reinterpret_cast<const std::uint16_t*>(data_), out.data(),
                                       out.size());
    return;
  }
  for (std::int64_t t = 0; t < size_; ++t) out[t] = data_[t * stride_];
}

void LogitsVector::read(const platform::ml::MLMultiArray& logits, std::vector<float>& out) {
  // The view only reads here.
  LogitsVector(const_cast<platform::ml::MLMultiArray&>(logits)).read(out);
}

}  // namespace telvari
