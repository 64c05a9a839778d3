// The scores of one decoding step, float16 [1, 1, vocabulary], addressed by token id.
#pragma once

#include <cstdint>
#include <vector>

#include "Platform/ML/Half.h"
#include "Platform/ML/MLMultiArray.h"

namespace telvari {

// A view of the logits array; the array must outlive it.
class LogitsVector {
 public:
  // Throws WhisperError(decodingLogitsFailed) for an array that is not float16 [1, 1, n].
  explicit LogitsVector(platform::ml::MLMultiArray& logits);

  std::int64_t size() const { return size_; }
  platform::ml::Half operator[](std::int64_t token) const { return data_[token * stride_]; }
  // Sets token's score to negative infinity; ids outside 0 ..< size() are ignored.
  void suppress(std::int64_t token);
  // The same for every id of [begin, end), clipped to the vector.
  void suppress(std::int64_t begin, std::int64_t end);
  // The scores as floats, in id order, into `out` (resized).
  void read(std::vector<float>& out) const;
  // The same for a logits array that is only read; throws as the constructor does.
  static void read(const platform::ml::MLMultiArray& logits, std::vector<float>& out);

 private:
  platform::ml::Half* data_;
  std::int64_t stride_;
  std::int64_t size_;
};

}  // namespace telvari
